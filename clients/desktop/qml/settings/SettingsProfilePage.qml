import QtQuick
import Dwen

// The Profile page: name, handle and title, the sign-in block and "Save changes".
Column {
    id: page
    required property Settings settings
    objectName: "settings-profile"
    width: Math.min(parent ? parent.width : 460, 460)
    spacing: 16

    SettingsField {
        inputId: "profile-name"
        label: Ui.t("Full name")
        text: page.settings.name
        onEdited: (text) => page.settings.name = text
        onAccepted: page.settings.saveProfile()
    }
    SettingsField {
        inputId: "profile-handle"
        label: Ui.t("Username")
        text: page.settings.handle
        onEdited: (text) => page.settings.handle = text
        onAccepted: page.settings.saveProfile()
    }
    SettingsField {
        inputId: "profile-title"
        label: Ui.t("Title")
        placeholderText: Ui.t("A few words about you")
        text: page.settings.title
        onEdited: (text) => page.settings.title = text
        onAccepted: page.settings.saveProfile()
    }

    Column {
        width: parent.width
        spacing: 6
        SectionLabel { objectName: "profile-sign-in-label"; label: page.settings.signInLabel }
        Text {
            objectName: "profile-sign-in-value"
            width: parent.width
            text: page.settings.signInValue
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 15
            color: Theme.text_primary
        }
        SettingsHintText { objectName: "profile-sign-in-hint"; text: page.settings.signInHint }
    }

    PrimaryButton {
        objectName: "profile-save"
        label: page.settings.busy ? Ui.t("Saving…") : Ui.t("Save changes")
        busy: page.settings.busy
        onClicked: page.settings.saveProfile()
    }
}
