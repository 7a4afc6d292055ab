import QtQuick
import Dwen

// The emoji picker in the workspace's dialog slot: the dimmed backdrop, the panel with its title
// and close button, and the picker's body. Escape or the close button dismisses it.
Rectangle {
    id: frame
    objectName: "dialog"
    property var dialog: null  // the EmojiPicker
    property var workspace: null
    color: Qt.rgba(0, 0, 0, 0.45)
    focus: true
    Keys.onEscapePressed: if (frame.dialog) frame.dialog.dismiss()
    Component.onCompleted: forceActiveFocus()

    MouseArea { anchors.fill: parent }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(body.width + 44, frame.width * 0.94)
        height: Math.min(58 + 1 + body.implicitHeight + 44, frame.height * 0.86)
        radius: 18
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        clip: true

        Text {
            x: 22
            height: 58
            verticalAlignment: Text.AlignVCenter
            text: frame.dialog ? frame.dialog.title : ""
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: 700
            color: Theme.text_primary
        }
        IconButton {
            objectName: "dialog-close"
            anchors.right: parent.right
            anchors.rightMargin: 12
            y: (58 - height) / 2
            icon: "close"
            iconSize: 20
            onClicked: if (frame.dialog) frame.dialog.dismiss()
        }
        Rectangle { y: 58; width: parent.width; height: 1; color: Theme.border }

        Item {
            objectName: "dialog-body"
            x: 22; y: 59 + 22
            width: parent.width - 44
            height: parent.height - 59 - 44
            EmojiPickerPanel {
                id: body
                picker: frame.dialog ? frame.dialog : null
            }
        }
    }
}
