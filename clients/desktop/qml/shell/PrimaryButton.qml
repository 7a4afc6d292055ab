import QtQuick
import Dwen

// The filled button. Busy dims it; clicks still arrive and the caller decides what they do.
Rectangle {
    id: button
    property string label
    property bool busy: false
    signal clicked()

    implicitWidth: text.implicitWidth + 36
    implicitHeight: 41
    height: 41
    radius: 10
    color: Theme.accent_fill
    opacity: busy ? 0.7 : 1

    Text {
        id: text
        anchors.centerIn: parent
        text: button.label
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 15
        font.weight: 700
        color: Theme.on_accent
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
