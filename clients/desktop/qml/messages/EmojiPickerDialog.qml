import QtQuick
import Dwen

// The emoji picker in the workspace's dialog slot: the dialogs' panel (backdrop, header with the
// picker's title and close button, scrolling body) around the picker's body. Escape or the close
// button dismisses it.
DialogPanel {
    id: view
    property var dialog: null  // the EmojiPicker
    property var workspace: null
    model: dialog
    title: dialog ? dialog.title : ""

    EmojiPickerPanel {
        objectName: "emoji-picker"
        width: parent.width
        picker: view.dialog ? view.dialog : null
    }
}
