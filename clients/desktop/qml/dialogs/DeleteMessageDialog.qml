import QtQuick
import Dwen

// The Delete message dialog over its view-model.
DialogPanel {
    id: view
    required property DeleteMessage dialog
    model: dialog
    title: Ui.t("Delete message")
    bodySpacing: 16

    Text {
        width: parent.width
        text: Ui.t("Delete this message for everyone? This cannot be undone.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: 15
        color: Theme.text_primary
    }

    ErrorLine { message: view.dialog.error }

    Row {
        anchors.right: parent.right
        spacing: 8
        PlainButton {
            objectName: "delete-cancel"
            anchors.verticalCenter: parent.verticalCenter
            label: Ui.t("Cancel")
            onClicked: view.dialog.requestClose()
        }
        PrimaryButton {
            objectName: "delete-confirm"
            label: view.dialog.busy ? Ui.t("Deleting…") : Ui.t("Delete")
            busy: view.dialog.busy
            color: Theme.danger
            onClicked: view.dialog.confirm()
        }
    }

    Component.onCompleted: view.forceActiveFocus()
}
