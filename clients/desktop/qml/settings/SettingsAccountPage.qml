import QtQuick
import Dwen

// The Account page: the password form, or where the password is kept for an account whose home
// is another server.
Column {
    id: page
    required property Settings settings
    objectName: "settings-account"
    width: Math.min(parent ? parent.width : 460, 460)
    spacing: 16

    SettingsHintText {
        objectName: "password-elsewhere"
        visible: page.settings.passwordElsewhere.length > 0
        text: page.settings.passwordElsewhere
    }

    Column {
        visible: page.settings.passwordElsewhere.length === 0
        width: parent.width
        spacing: 16

        SettingsHintText {
            text: Ui.t("Your password unlocks your messages on every device, and never leaves this computer. Changing it signs your other apps out; they sign in again with the new one.")
        }
        SettingsField {
            inputId: "current-password"
            label: Ui.t("Current password")
            echoMode: TextInput.Password
            text: page.settings.currentPassword
            onEdited: (text) => page.settings.currentPassword = text
            onAccepted: page.settings.changePassword()
        }
        SettingsField {
            inputId: "new-password"
            label: Ui.t("New password")
            echoMode: TextInput.Password
            text: page.settings.newPassword
            onEdited: (text) => page.settings.newPassword = text
            onAccepted: page.settings.changePassword()
        }
        SettingsField {
            inputId: "confirm-password"
            label: Ui.t("New password again")
            echoMode: TextInput.Password
            text: page.settings.confirmPassword
            onEdited: (text) => page.settings.confirmPassword = text
            onAccepted: page.settings.changePassword()
        }
        Text {
            objectName: "settings-notice"
            visible: text.length > 0
            width: parent.width
            text: page.settings.notice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pointSize: 10.125 // 13.5 px
            color: Theme.accent
        }
        Row {
            spacing: 10
            PrimaryButton {
                objectName: "password-save"
                label: page.settings.busy ? Ui.t("Changing…") : Ui.t("Change password")
                busy: page.settings.busy
                onClicked: page.settings.changePassword()
            }
            PlainButton {
                objectName: "password-stop"
                visible: page.settings.canStopPassword
                anchors.verticalCenter: parent.verticalCenter
                label: Ui.t("Stop")
                onClicked: page.settings.stopPasswordChange()
            }
            PlainButton {
                objectName: "list-retry"
                visible: page.settings.listUnsaved
                anchors.verticalCenter: parent.verticalCenter
                label: Ui.t("Save the list again")
                onClicked: page.settings.retryListSave()
            }
        }
    }
}
