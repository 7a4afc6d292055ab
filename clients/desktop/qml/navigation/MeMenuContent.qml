import QtQuick
import QtQuick.Layouts
import Dwen

// What the me menu shows: who the person is here and whether they appear active, the status,
// away, the notification pause and its choices, the account settings and the server admin.
ColumnLayout {
    id: menuContent
    objectName: "me-menu-content"
    property var workspace: null
    property Navigator navigator: workspace ? Navigation.of(workspace) : null
    readonly property int state_: navigator ? navigator.meMenuState : MeMenu.Closed
    property meMenuView none
    readonly property meMenuView menu: navigator ? navigator.menu : none
    width: parent ? parent.width : 244
    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 8
        spacing: 12
        Avatar {
            size: 40
            seed: menuContent.navigator ? menuContent.navigator.me.seed : 0
            user: menuContent.navigator ? menuContent.navigator.me : null
            PresenceDot {
                objectName: "me-menu-presence"
                size: 12
                ringColor: Theme.surface
                active: menuContent.menu.active
            }
        }
        Column {
            Layout.fillWidth: true
            Text {
                width: parent.width
                text: menuContent.menu.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(15.5)
                font.weight: 700
                color: Theme.text_primary
            }
            Text {
                objectName: "me-menu-presence-text"
                text: menuContent.menu.presence
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(13.5)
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
        Clickable {
            radius: 11
            role: Accessible.MenuItem
            name: menuContent.menu.statusLabel
            onClicked: menuContent.navigator.chooseStatus()
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 10
            EmojiGlyph {
                visible: menuContent.menu.statusEmoji !== ""
                emoji: menuContent.menu.statusEmoji
                size: 16
            }
            Icon {
                visible: menuContent.menu.statusEmoji === ""
                name: "emoji"
                size: 18
                color: Theme.text_muted
            }
            Text {
                id: statusLabel
                Layout.fillWidth: true
                text: menuContent.menu.statusLabel
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(14.5)
                color: menuContent.menu.statusSet ? Theme.text_primary : Theme.text_muted
            }
        }
    }

    MeMenuItem {
        objectName: "me-clear-status"
        visible: menuContent.menu.offerClear
        Layout.fillWidth: true
        icon: "close"
        label: Ui.t("Clear status")
        onClicked: menuContent.navigator.clearStatus()
    }

    MeMenuDivider { Layout.fillWidth: true }

    MeMenuItem {
        objectName: "me-away"
        Layout.fillWidth: true
        icon: menuContent.menu.awayIcon
        label: menuContent.menu.awayLabel
        // The flag as this menu shows it.
        onClicked: menuContent.navigator.toggleAway(menuContent.menu.away)
    }

    MeMenuItem {
        objectName: "me-pause"
        Layout.fillWidth: true
        icon: menuContent.menu.pauseIcon
        label: menuContent.menu.pauseLabel
        chevron: true
        onClicked: menuContent.navigator.togglePauseChoices(menuContent.state_)
    }

    Repeater {
        model: menuContent.navigator ? menuContent.navigator.pauseChoices : []
        Rectangle {
            id: choice
            required property pauseChoice modelData
            // The navigator, for the choice's click (the menu is outside the choice).
            readonly property Navigator navigator: menuContent.navigator
            objectName: modelData.elementId
            Layout.fillWidth: true
            Layout.leftMargin: 29
            implicitHeight: choiceLabel.implicitHeight + 14
            radius: 9
            color: "transparent"
            Clickable {
                radius: 9
                role: Accessible.MenuItem
                name: choice.modelData.label
                onClicked: choice.navigator.choosePause(choice.modelData.elementId)
            }
            Text {
                id: choiceLabel
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                text: choice.modelData.label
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
        onClicked: menuContent.navigator.openSettings()
    }
    MeMenuItem {
        objectName: "me-admin"
        visible: menuContent.menu.admin
        Layout.fillWidth: true
        icon: "admin"
        label: Ui.t("Server admin")
        onClicked: menuContent.navigator.openAdmin()
    }
}
