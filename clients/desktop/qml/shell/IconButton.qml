import QtQuick
import Dwen

// An icon-only button; it takes its presses, so it never moves the window.
Rectangle {
    id: button
    property string icon
    property int iconSize: 18
    // The pointer over the button; a button that acts on a click shows the pointing hand.
    property alias cursorShape: area.cursorShape
    signal clicked()

    implicitWidth: 34
    implicitHeight: 34
    width: implicitWidth
    height: implicitHeight
    radius: 10
    color: "transparent"

    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: button.iconSize
        color: Theme.text_muted
    }

    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onClicked: button.clicked()
    }
}
