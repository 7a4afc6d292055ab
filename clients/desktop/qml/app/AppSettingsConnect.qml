import QtQuick
import Dwen

// The Dwen Connect page: the Connect directories asked for a server's name (the built-in one
// first, without "Remove"), and the input that adds one after checking it.
Column {
    id: page
    property AppSettings settings
    width: parent ? parent.width : implicitWidth
    spacing: 10

    SettingsHint {
        text: Ui.t("When you type a server's name instead of its address, the app looks it up on these Connect Servers.")
    }

    Column {
        objectName: "connect-list"
        width: parent.width

        Repeater {
            // The count alone: rows are made and dropped only when it changes.
            model: page.settings ? page.settings.connectRows.length : 0

            Item {
                id: row
                required property int index
                // The page's settings (the page is outside the row).
                readonly property AppSettings settings: page.settings
                property connectRow none
                readonly property connectRow entry: settings.connectRows[index] || none
                objectName: "connect-row-" + index
                width: parent.width
                height: Math.max(texts.implicitHeight, remove.visible ? remove.implicitHeight : 0) + 20

                Column {
                    id: texts
                    anchors.left: parent.left
                    anchors.right: remove.visible ? remove.left : parent.right
                    anchors.rightMargin: remove.visible ? 12 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Text {
                        width: parent.width
                        text: row.entry.host
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.px(14.5)
                        font.weight: 600
                        color: Theme.text_primary
                    }
                    SettingsHint {
                        objectName: "connect-builtin"
                        visible: row.entry.builtin
                        text: Ui.t("Dwen's own, built in")
                    }
                }

                PlainButton {
                    id: remove
                    objectName: row.entry.removeId
                    visible: !row.entry.builtin
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: implicitWidth
                    height: implicitHeight
                    label: Ui.t("Remove")
                    onClicked: row.settings.removeConnect(row.entry.host)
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
        objectName: "connect-add-row"
        width: parent.width
        height: Math.max(field.implicitHeight, add.height)

        Field {
            id: field
            objectName: "connect-field"
            anchors.left: parent.left
            anchors.right: add.left
            anchors.rightMargin: 8
            anchors.bottom: parent.bottom
            label: Ui.t("Add a Connect")
            placeholderText: page.settings ? page.settings.connectPlaceholder : ""
            Component.onCompleted: {
                input.objectName = "connect-input"
                text = page.settings ? page.settings.connectInput : ""
            }
            onTextChanged: if (page.settings) page.settings.connectInput = text
        }

        PrimaryButton {
            id: add
            objectName: "add-connect"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            width: implicitWidth
            label: page.settings ? page.settings.addConnectLabel : ""
            busy: page.settings ? page.settings.connectBusy : false
            onClicked: page.settings.addConnect()
        }
    }

    Text {
        objectName: "connect-error"
        visible: text.length > 0
        width: parent.width
        text: page.settings ? page.settings.connectError : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: 13
        color: Theme.danger
    }
}
