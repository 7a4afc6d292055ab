import QtQuick
import Dwen

// The Devices page: the apps signed in to the account, each but this one with "Sign out".
Column {
    id: page
    required property Settings settings
    objectName: "settings-devices"
    width: parent ? parent.width : 0
    spacing: 8

    SettingsHintText {
        text: Ui.t("The apps signed in to your account. Signing one out removes its keys from it.")
    }
    SettingsHintText {
        objectName: "devices-old-server"
        visible: page.settings.oldServer
        text: Ui.t("Your server is too old to say which of these is this app. Ask its admin to update it to sign them out here.")
    }
    SettingsHintText {
        objectName: "devices-loading"
        visible: !page.settings.devicesLoaded
        text: Ui.t("Loading…")
    }

    Column {
        objectName: "device-rows"
        visible: page.settings.devicesLoaded
        width: parent.width
        Repeater {
            model: page.settings.deviceRows
            Item {
                id: row
                required property deviceRow modelData
                // The page's settings (the page is outside the row).
                readonly property Settings settings: page.settings
                objectName: Ui.dynamicId("device", modelData.id)
                width: page.width
                height: Math.max(texts.height, button.height) + 24

                Icon {
                    id: glyph
                    anchors.verticalCenter: parent.verticalCenter
                    name: "devices"
                    size: 20
                    color: Theme.text_muted
                }
                Column {
                    id: texts
                    x: glyph.width + 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.width - x - (button.visible ? button.width + 12 : 0)
                    spacing: 2
                    Row {
                        spacing: 8
                        width: parent.width
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, texts.width - (mark.visible ? mark.width + 8 : 0))
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.px(14.5)
                            font.weight: 600
                            color: Theme.text_primary
                        }
                        Text {
                            id: mark
                            objectName: "this-app"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.modelData.current
                            text: Ui.t("This app")
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            color: Theme.accent
                        }
                    }
                    SettingsHintText { text: row.modelData.when }
                }
                PlainButton {
                    id: button
                    objectName: row.modelData.buttonId
                    visible: row.modelData.canSignOut
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    label: Ui.t("Sign out")
                    // The id is text: a number would lose the low digits of large ids.
                    onClicked: row.settings.revokeDevice(row.modelData.id)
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
}
