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

        ColumnLayout {
            id: content
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 2

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                spacing: 12
                Avatar {
                    size: 40
                    seed: overlay.navigator ? overlay.navigator.me.seed : 0
                    user: overlay.navigator ? overlay.navigator.me : null
                    PresenceDot {
                        objectName: "me-menu-presence"
                        size: 12
                        ringColor: Theme.surface
                        active: overlay.menu.active === true
                    }
                }
                Column {
                    Layout.fillWidth: true
                    Text {
                        width: parent.width
                        text: overlay.menu.name || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                        font.weight: 700
                        color: Theme.text_primary
                    }
                    Text {
                        objectName: "me-menu-presence-text"
                        text: overlay.menu.presence || ""
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        color: Theme.text_muted
                    }
                }
            }

            Rectangle {
                objectName: "me-status"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                implicitHeight: statusLabel.implicitHeight + 20
                radius: 11
                color: "transparent"
                border.width: 1
                border.color: Theme.border
                Clickable { radius: 11; onClicked: overlay.navigator.chooseStatus() }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 10
                    EmojiGlyph {
                        visible: (overlay.menu.statusEmoji || "") !== ""
                        emoji: overlay.menu.statusEmoji || ""
                        size: 16
                    }
                    Icon {
                        visible: (overlay.menu.statusEmoji || "") === ""
                        name: "emoji"
                        size: 18
                        color: Theme.text_muted
                    }
                    Text {
                        id: statusLabel
                        Layout.fillWidth: true
                        text: overlay.menu.statusLabel || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        color: overlay.menu.statusSet ? Theme.text_primary : Theme.text_muted
                    }
                }
            }

            MeMenuItem {
                objectName: "me-clear-status"
                visible: overlay.menu.offerClear === true
                Layout.fillWidth: true
                icon: "close"
                label: Ui.t("Clear status")
                onClicked: overlay.navigator.clearStatus()
            }

            MeMenuDivider { Layout.fillWidth: true }

            MeMenuItem {
                objectName: "me-away"
                Layout.fillWidth: true
                icon: overlay.menu.awayIcon || ""
                label: overlay.menu.awayLabel || ""
                // The flag as this menu shows it.
                onClicked: overlay.navigator.toggleAway(overlay.menu.away === true)
            }

            MeMenuItem {
                objectName: "me-pause"
                Layout.fillWidth: true
                icon: overlay.menu.pauseIcon || ""
                label: overlay.menu.pauseLabel || ""
                chevron: true
                onClicked: overlay.navigator.togglePauseChoices(overlay.state_)
            }

            Repeater {
                model: overlay.navigator ? overlay.navigator.pauseChoices : []
                Rectangle {
                    objectName: modelData.elementId
                    Layout.fillWidth: true
                    Layout.leftMargin: 29
                    implicitHeight: choiceLabel.implicitHeight + 14
                    radius: 9
                    color: "transparent"
                    Clickable { radius: 9; onClicked: overlay.navigator.choosePause(modelData.elementId) }
                    Text {
                        id: choiceLabel
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        color: Theme.text_muted
                    }
                }
            }

            MeMenuDivider { Layout.fillWidth: true }

            MeMenuItem {
                objectName: "me-settings"
                Layout.fillWidth: true
                icon: "settings"
                label: Ui.t("Account settings")
                onClicked: overlay.navigator.openSettings()
            }
            MeMenuItem {
                objectName: "me-admin"
                visible: overlay.menu.admin === true
                Layout.fillWidth: true
                icon: "admin"
                label: Ui.t("Server admin")
                onClicked: overlay.navigator.openAdmin()
            }
        }
    }
}
