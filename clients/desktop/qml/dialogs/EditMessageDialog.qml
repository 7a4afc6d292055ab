import QtQuick
import QtQuick.Controls.Basic
import Dwen

// The Edit message dialog over its view-model.
DialogPanel {
    id: view
    required property EditMessage dialog
    model: dialog
    title: Ui.t("Edit message")
    bodySpacing: 14

    Rectangle {
        width: parent.width
        height: editorScroll.height + 20
        radius: 10
        color: Theme.surface_muted
        // Grows with its content from 3 to 14 lines, then scrolls.
        Flickable {
            id: editorScroll
            objectName: "edit-box"
            x: 12
            y: 10
            width: parent.width - 24
            height: Math.max(3, Math.min(14, editor.lineCount)) * (editor.font.pixelSize * 1.35) + 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // A bar takes presses over its strip even while it is transparent: it exists only
            // once the text passes the fourteen lines, so a click at a short text's right end
            // reaches the editor.
            ScrollBar.vertical: ScrollBar {
                policy: editor.lineCount > 14 ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }
            TextArea.flickable: TextArea {
                id: editor
                objectName: "edit-text"
                Accessible.name: view.title
                text: view.dialog.initialText
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 15
                color: Theme.text_primary
                padding: 0
                background: null
                // Return starts a new line; Tab and Shift+Tab leave for the next or the previous
                // control.
                Keys.onPressed: (event) => {
                    const step = KeyFocus.stepOf(event.key, event.modifiers)
                    if (step === 0)
                        return
                    event.accepted = true
                    const next = editor.nextItemInFocusChain(step > 0)
                    if (next)
                        next.forceActiveFocus(step > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                }
            }
        }
    }

    ErrorLine { message: view.dialog.error }

    Row {
        anchors.right: parent.right
        spacing: 8
        PlainButton {
            objectName: "edit-cancel"
            anchors.verticalCenter: parent.verticalCenter
            label: Ui.t("Cancel")
            onClicked: view.dialog.requestClose()
        }
        PrimaryButton {
            objectName: "edit-save"
            label: view.dialog.busy ? Ui.t("Saving…") : Ui.t("Save")
            busy: view.dialog.busy
            onClicked: view.dialog.save(editor.text)
        }
    }

    Component.onCompleted: editor.forceActiveFocus()
}
