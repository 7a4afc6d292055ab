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
    // A stop of the keyboard's focus chain: Space or Return clicks it.
    activeFocusOnTab: true
    readonly property var names: ({
        "window-minimize": "Minimise", "window-maximize": "Maximise",
        "window-restore": "Restore", "window-close": "Close"
    })
    Accessible.role: Accessible.Button
    Accessible.name: Ui.t(names[controlId] || controlId)
    Accessible.focusable: true
    Accessible.onPressAction: Chrome.activate(button.controlId, button.Window.window)
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            Chrome.activate(button.controlId, button.Window.window)
        }
    }

    Rectangle {
        objectName: "disc"
        anchors.centerIn: parent
        width: 24
        height: 24
        radius: 9999
        border.width: button.activeFocus && KeyFocus.ringShown ? 2 : 0
        border.color: Theme.accent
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
