import QtQuick
import QtQuick.Controls.Basic
import Dwen

// The emoji picker's body: the search field, the quick row while the search is empty, and the
// grid of results (9 to a row, built only for the rows in view) or the no-match text.
Column {
    id: panel
    property EmojiPicker picker
    readonly property alias search: field.input
    spacing: 12
    width: 9 * 44 + 12

    Field {
        id: field
        width: panel.width
        label: Ui.t("Emoji")
        placeholderText: Ui.t("Search emoji")
        input.objectName: "emoji-search"
        onTextChanged: if (panel.picker) panel.picker.query = text
    }
    Connections {
        target: field.input
        function onAccepted() { if (panel.picker) panel.picker.submit() }
    }

    Flow {
        id: quickRow
        objectName: "emoji-quick-row"
        visible: !!panel.picker && panel.picker.showQuickRow
        width: panel.width
        bottomPadding: 8
        Repeater {
            model: panel.picker ? panel.picker.quickRow : []
            delegate: EmojiCell {
                required property string modelData
                emoji: modelData
                onChosen: panel.picker.choose(modelData)
            }
        }
    }
    Rectangle {
        visible: quickRow.visible
        width: panel.width; height: 1
        color: Theme.border
    }

    GridView {
        id: grid
        objectName: "emoji-grid"
        visible: !panel.picker || panel.picker.rows > 0
        width: 9 * 44
        height: 300
        clip: true
        cellWidth: 44
        cellHeight: 44
        boundsBehavior: Flickable.StopAtBounds
        model: panel.picker ? panel.picker.results : null
        onModelChanged: forceLayout()
        ScrollBar.vertical: ScrollBar {}
        // The role comes in through the model object: a required property named after it would
        // shadow the cell's own emoji, and the cell would draw (and name itself with) nothing.
        delegate: EmojiCell {
            required property var model
            emoji: model.emoji
            onChosen: panel.picker.choose(emoji)
        }
    }

    Text {
        objectName: "emoji-no-match"
        visible: !!panel.picker && panel.picker.rows === 0
        topPadding: 20
        bottomPadding: 20
        text: Ui.t("No emoji match that.")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: 500
        color: Theme.text_muted
    }
}
