import QtQuick
import Dwen

// The filled button. Busy dims it; clicks still arrive and the caller decides what they do. It
// takes the keyboard's focus in its turn (Space or Return clicks) and reads as its label.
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
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: button.clicked()
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            button.clicked()
        }
    }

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

    FocusRing { control: button; gap: 3 }
}
