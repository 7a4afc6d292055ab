import QtQuick
import Dwen

// The New channel dialog over its view-model.
DialogPanel {
    id: view
    required property NewChannel dialog
    model: dialog
    title: Ui.t("New channel")
    bodySpacing: 16

    function submit() { view.dialog.createChannel(nameField.text, purposeField.text) }

    Field {
        id: nameField
        objectName: "channel-name"
        input.objectName: "channel-name-input"
        width: parent.width
        label: Ui.t("Name")
        placeholderText: Ui.t("plans")
    }
    Field {
        id: purposeField
        objectName: "channel-purpose"
        input.objectName: "channel-purpose-input"
        width: parent.width
        label: Ui.t("Purpose")
        placeholderText: Ui.t("What it is for (optional)")
    }
    Connections {
        target: nameField.input
        function onAccepted() { view.submit() }
    }
    Connections {
        target: purposeField.input
        function onAccepted() { view.submit() }
    }

    Item {
        objectName: "private"
        width: parent.width
        height: privateRow.implicitHeight + 20

        Clickable {
            radius: 10
            role: Accessible.CheckBox
            name: Ui.t("Private")
            Accessible.checkable: true
            Accessible.checked: view.dialog.isPrivate
            onClicked: view.dialog.togglePrivate()
        }

        Row {
            id: privateRow
            x: 0
            y: 10
            spacing: 10

            Rectangle {
                objectName: "private-box"
                width: 18
                height: 18
                radius: 5
                border.width: 1
                border.color: view.dialog.isPrivate ? Theme.accent : Theme.border_strong
                color: view.dialog.isPrivate ? Theme.accent_fill : "transparent"
                Icon {
                    anchors.centerIn: parent
                    visible: view.dialog.isPrivate
                    name: "tick"
                    size: 13
                    color: Theme.on_accent
                }
            }
            Column {
                spacing: 2
                Text {
                    text: Ui.t("Private")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: 600
                    color: Theme.text_primary
                }
                Text {
                    text: Ui.t("Only the people added can find it and read it.")
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    color: Theme.text_muted
                }
            }
        }
    }

    ErrorLine { message: view.dialog.error }

    Item {
        width: parent.width
        height: create.height
        PrimaryButton {
            id: create
            objectName: "create-channel"
            anchors.right: parent.right
            label: view.dialog.busy ? Ui.t("Creating…") : Ui.t("Create channel")
            busy: view.dialog.busy
            onClicked: view.submit()
        }
    }

    Component.onCompleted: nameField.input.forceActiveFocus()
}
