import QtQuick
import QtQuick.Controls.Basic
import Dwen

// The Status dialog over its view-model.
DialogPanel {
    id: view
    required property StatusDialog dialog
    model: dialog
    title: Ui.t("Set a status")
    bodySpacing: 18

    Row {
        width: parent.width
        spacing: 8
        TextField {
            id: emojiInput
            objectName: "status-emoji"
            width: 64
            height: 45
            text: view.dialog.emoji
            placeholderText: "\u{1F642}"
            Accessible.name: Ui.t("Emoji")
            font.family: Theme.emojiFamily
            font.pixelSize: 15
            color: Theme.text_primary
            background: Rectangle { radius: 10; color: Theme.surface_muted }
            onTextChanged: view.dialog.emoji = text
            onAccepted: view.dialog.save()
        }
        TextField {
            id: textInput
            objectName: "status-text"
            width: parent.width - 64 - 8
            height: 45
            text: view.dialog.text
            placeholderText: Ui.t("What's your status?")
            Accessible.name: placeholderText
            font.family: Theme.fontFamily
            font.pixelSize: 15
            color: Theme.text_primary
            placeholderTextColor: Theme.text_faint
            background: Rectangle { radius: 10; color: Theme.surface_muted }
            onTextChanged: view.dialog.text = text
            onAccepted: view.dialog.save()
        }
    }

    Column {
        width: parent.width
        spacing: 2
        SectionLabel { label: Ui.t("For example"); bottomPadding: 4 }
        Repeater {
            model: view.dialog.presets
            Item {
                id: preset
                required property int index
                required property statusPreset modelData
                // The dialog, for the preset's click (the view is outside the preset).
                readonly property StatusDialog dialog: view.dialog
                objectName: Ui.dynamicId("preset", index)
                width: parent.width
                height: 36
                Clickable {
                    radius: 10
                    role: Accessible.ListItem
                    name: preset.modelData.emoji + " " + preset.modelData.text + ", "
                          + preset.modelData.clearLabel
                    onClicked: preset.dialog.choosePreset(preset.index)
                }
                EmojiGlyph {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    emoji: preset.modelData.emoji
                    size: 16
                }
                Text {
                    x: 42
                    anchors.verticalCenter: parent.verticalCenter
                    text: preset.modelData.text
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    color: Theme.text_primary
                }
                Text {
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: preset.modelData.clearLabel
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    color: Theme.text_muted
                }
            }
        }
    }

    Column {
        width: parent.width
        spacing: 8
        SectionLabel { label: Ui.t("Clear after") }
        Flow {
            width: parent.width
            spacing: 6
            Repeater {
                model: view.dialog.chips
                Rectangle {
                    id: chip
                    required property clearChoice modelData
                    // The dialog, for the choice (the view is outside the chip).
                    readonly property StatusDialog dialog: view.dialog
                    readonly property bool selected: modelData.key === dialog.clearAfter
                    objectName: modelData.key
                    width: chipText.implicitWidth + 24
                    height: chipText.implicitHeight + 12
                    radius: 9
                    border.width: 1
                    border.color: selected ? Theme.accent : Theme.border
                    color: selected ? Theme.selected_bg : "transparent"
                    Clickable {
                        radius: 9
                        role: Accessible.RadioButton
                        name: chip.modelData.label
                        Accessible.checkable: true
                        Accessible.checked: chip.selected
                        onClicked: chip.dialog.chooseClearAfter(chip.modelData.key)
                    }
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: chip.modelData.label
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        font.weight: 600
                        color: chip.selected ? Theme.text_primary : Theme.text_muted
                    }
                }
            }
        }
    }

    ErrorLine { message: view.dialog.error }

    Row {
        anchors.right: parent.right
        spacing: 8
        PlainButton {
            objectName: "status-cancel"
            anchors.verticalCenter: parent.verticalCenter
            label: Ui.t("Cancel")
            onClicked: view.dialog.requestClose()
        }
        PrimaryButton {
            objectName: "status-save"
            label: view.dialog.saving ? Ui.t("Saving…") : Ui.t("Save")
            busy: view.dialog.saving
            onClicked: view.dialog.save()
        }
    }

    Component.onCompleted: textInput.forceActiveFocus()
}
