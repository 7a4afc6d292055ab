import QtQuick
import Dwen

// The Servers page: the home account (moving it, signing out of it when no rail server is the
// home), the servers in rail order with their state, "Server admin" for an admin of an open
// server, "Sign out" on every row, and "Add a server".
Column {
    id: page
    property AppSettings settings
    width: parent ? parent.width : implicitWidth
    spacing: 8

    Item {
        objectName: "home-block"
        visible: page.settings ? page.settings.homeShown : false
        width: parent.width
        height: visible ? Math.max(homeTexts.implicitHeight, moveHome.implicitHeight) + 8 : 0

        Column {
            id: homeTexts
            anchors.left: parent.left
            anchors.right: homeButtons.left
            anchors.rightMargin: 12
            y: (parent.height - 8 - implicitHeight) / 2
            spacing: 2

            Text {
                objectName: "home-handle"
                width: parent.width
                text: page.settings ? page.settings.homeHandle : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(14.5)
                font.weight: 600
                color: Theme.text_primary
            }
            SettingsHint {
                text: Ui.t("Your account: you sign in to it once, and join servers that take it.")
            }
        }

        Row {
            id: homeButtons
            anchors.right: parent.right
            y: (parent.height - 8 - height) / 2
            spacing: 12

            PlainButton {
                id: moveHome
                objectName: "move-home"
                width: implicitWidth
                height: implicitHeight
                label: Ui.t("Move to another home")
                onClicked: page.settings.moveHome()
            }
            PlainButton {
                objectName: "sign-out-home"
                visible: page.settings ? page.settings.homeSignOut : false
                width: implicitWidth
                height: implicitHeight
                label: Ui.t("Sign out")
                onClicked: page.settings.signOutHome()
            }
        }
    }

    SettingsHint {
        text: Ui.t("The Dwen servers this app is signed in to, in the rail's order.")
    }

    Column {
        objectName: "server-list"
        width: parent.width

        Repeater {
            // The count alone: rows are made and dropped only when it changes.
            model: page.settings ? page.settings.serverRows.length : 0

            Item {
                id: serverItem
                required property int index
                // The page's settings (the page is outside the row).
                readonly property AppSettings settings: page.settings
                property serverRow none
                readonly property serverRow entry: settings.serverRows[index] || none
                objectName: "server-row-" + index
                width: parent.width
                height: Math.max(36, rowTexts.implicitHeight, signOut.implicitHeight) + 24

                ServerTile {
                    id: tile
                    anchors.verticalCenter: parent.verticalCenter
                    name: serverItem.entry.label
                    address: serverItem.entry.address
                    image: serverItem.entry.icon
                    hasImage: serverItem.entry.hasIcon
                    size: 36
                    radius: 11
                }

                Column {
                    id: rowTexts
                    anchors.left: tile.right
                    anchors.leftMargin: 12
                    anchors.right: rowButtons.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Text {
                        width: parent.width
                        text: serverItem.entry.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.px(14.5)
                        font.weight: 600
                        color: Theme.text_primary
                    }
                    SettingsHint {
                        objectName: "server-detail-" + serverItem.index
                        text: serverItem.entry.detail
                    }
                }

                Row {
                    id: rowButtons
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12

                    PlainButton {
                        objectName: serverItem.entry.adminId
                        visible: serverItem.entry.admin
                        width: implicitWidth
                        height: implicitHeight
                        label: Ui.t("Server admin")
                        onClicked: serverItem.settings.openAdmin(serverItem.entry.address)
                    }
                    PlainButton {
                        id: signOut
                        objectName: serverItem.entry.signOutId
                        width: implicitWidth
                        height: implicitHeight
                        label: Ui.t("Sign out")
                        onClicked: serverItem.settings.signOutServer(serverItem.entry.address)
                    }
                }

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
            }
        }
    }

    Item {
        width: parent.width
        height: addServer.implicitHeight + 8

        PlainButton {
            id: addServer
            objectName: "settings-add-server"
            y: 8
            width: implicitWidth
            height: implicitHeight
            label: Ui.t("Add a server")
            onClicked: page.settings.addServer()
        }
    }
}
