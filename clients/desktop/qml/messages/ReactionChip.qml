import QtQuick
import Dwen

// One reaction under a message: the emoji and its count, accented when the reader is among the
// reactors; a click asks to toggle the reader's own reaction.
Rectangle {
    id: chip
    property rowChip chip
    signal toggled(string emoji, bool add)

    objectName: chip.chip.id
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: chip.chip.tooltip || chip.chip.emoji
    Accessible.focusable: true
    Accessible.onPressAction: chip.toggled(chip.chip.emoji, !chip.chip.mine)
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            chip.toggled(chip.chip.emoji, !chip.chip.mine)
        }
    }
    Accessible.checkable: true
    Accessible.checked: chip.chip.mine
    height: 26
    width: content.implicitWidth + 16
    radius: 9999
    border.width: 1
    border.color: chip.chip.mine ? Theme.accent : Theme.border
    color: chip.chip.mine ? Theme.accent_tint : Theme.surface

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        Text {
            visible: chip.chip.asText
            anchors.verticalCenter: parent.verticalCenter
            text: chip.chip.emoji
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.text_primary
        }
        EmojiGlyph {
            visible: !chip.chip.asText
            anchors.verticalCenter: parent.verticalCenter
            emoji: chip.chip.emoji
            size: 16
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.chip.count
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.px(12.5)
            font.weight: 600
            color: chip.chip.mine ? Theme.accent_text : Theme.text_muted
        }
    }
    Tooltip { text: chip.chip.tooltip }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.toggled(chip.chip.emoji, !chip.chip.mine)
    }
    FocusRing { control: chip }
}
