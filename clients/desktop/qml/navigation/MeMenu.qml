import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Dwen

// The menu under the signed-in person's name, over the whole workspace while it is open: a
// left press outside the panel, or Escape, closes it; a press inside the panel stays there.
Item {
    id: overlay
    objectName: "me-menu"
    property Navigator navigator
    readonly property int state_: navigator ? navigator.meMenuState : 2
    readonly property var menu: navigator ? navigator.menu : ({})

    anchors.fill: parent
    visible: state_ !== 2
    z: 100

    Connections {
        target: overlay.navigator
        function onFocusMeMenu() { panel.forceActiveFocus() }
    }

    // The backdrop: only a left press over it closes the menu; other buttons pass through.
    MouseArea {
        objectName: "me-menu-backdrop"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        enabled: overlay.visible
        onPressed: overlay.navigator.closeMeMenu()
    }

    // Two soft shadows under the panel: a wide one 10 px down and a closer one 4 px down.
    DropShadow {
        anchors.fill: panel
        source: panel
        verticalOffset: 10
        radius: 15
        samples: 31
        color: Qt.rgba(0, 0, 0, 0.10)
    }
    DropShadow {
        anchors.fill: panel
        source: panel
        verticalOffset: 4
        radius: 6
        samples: 13
        color: Qt.rgba(0, 0, 0, 0.10)
    }

    Rectangle {
        id: panel
        objectName: "me-menu-panel"
        x: 14
        y: overlay.height - 78 - height
        width: 260
        height: content.implicitHeight + 16
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.border_strong
        focus: overlay.visible
        Keys.onEscapePressed: overlay.navigator.closeMeMenu()

        // Takes a left press inside the panel, so that it never reaches the backdrop.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
        }

        MeMenuContent {
            id: content
            x: 8
            y: 8
            width: parent.width - 16
            navigator: overlay.navigator
        }
    }
}
