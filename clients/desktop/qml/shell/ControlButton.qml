import QtQuick
import QtQuick.Window
import Dwen

// One window control. Its own mouse handling takes the press, so pressing it never arms a move.
Item {
    id: button
    property string controlId
    readonly property color iconColor: Theme.text_primary
    objectName: controlId
    implicitWidth: 34
    implicitHeight: 34
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        objectName: "disc"
        anchors.centerIn: parent
        width: 24
        height: 24
        radius: 9999
        color: Qt.rgba(button.iconColor.r, button.iconColor.g, button.iconColor.b,
                       button.iconColor.a * (area.pressed ? 0.3 : area.containsMouse ? 0.15 : 0.1))

        Icon {
            anchors.centerIn: parent
            name: button.controlId
            size: 16
            color: button.iconColor
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onClicked: Chrome.activate(button.controlId, button.Window.window)
    }
}
