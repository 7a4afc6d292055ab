import QtQuick
import QtQuick.Layouts
import Dwen

// One card of the Threads, Activity, Saved or Search list: where and what it is, then its
// messages (a thread's replies indented under its root).
Rectangle {
    id: cardItem
    property listCard card
    // The card's entries (cardEntry values).
    property var entries: []
    signal clicked()

    objectName: card.elementId
    implicitHeight: column.implicitHeight + 28
    radius: 14
    color: "transparent"
    border.width: 1
    border.color: Theme.border
    Clickable {
        radius: 14
        role: Accessible.ListItem
        name: cardItem.card.title
        onClicked: cardItem.clicked()
    }

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Icon { name: cardItem.card.icon; size: 14; color: Theme.text_muted }
            Text {
                text: cardItem.card.title
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(12.5)
                font.weight: 600
                color: Theme.text_primary
            }
            Row {
                spacing: 4
                Text {
                    objectName: cardItem.objectName + "-label"
                    text: cardItem.card.label
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.px(12.5)
                    color: cardItem.card.accent ? Theme.accent : Theme.text_muted
                }
                EmojiGlyph {
                    visible: cardItem.card.emoji !== ""
                    emoji: cardItem.card.emoji
                    size: 13
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                text: cardItem.card.age
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(12.5)
                color: Theme.text_faint
            }
        }

        Repeater {
            model: cardItem.entries
            RowLayout {
                id: entryRow
                required property cardEntry modelData
                required property int index
                // The card's element id, that the entry's own ids begin with.
                readonly property string cardId: cardItem.objectName
                Layout.fillWidth: true
                Layout.leftMargin: modelData.reply ? 38 : 0
                spacing: 10
                Avatar {
                    Layout.alignment: Qt.AlignTop
                    size: entryRow.modelData.reply ? 24 : 30
                    seed: entryRow.modelData.authorSeed
                    user: entryRow.modelData.authorKnown ? entryRow.modelData.author : null
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Row {
                        spacing: 6
                        Text {
                            text: entryRow.modelData.name
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.weight: 700
                            color: Theme.text_primary
                        }
                        TrustMark {
                            objectName: entryRow.cardId + "-trust-mark-" + entryRow.index
                            anchors.verticalCenter: parent.children[0].verticalCenter
                            words: entryRow.modelData.trustMark
                            changedKeys: entryRow.modelData.trustMarkChanged
                        }
                        Text {
                            anchors.baseline: parent.children[0].baseline
                            text: entryRow.modelData.time
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            color: Theme.text_faint
                        }
                    }
                    // The body as the message list draws it.
                    RichBody {
                        Layout.fillWidth: true
                        visible: entryRow.modelData.bodyKind === "rich"
                        blocks: visible ? entryRow.modelData.blocks : []
                        me: entryRow.modelData.me
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: entryRow.modelData.bodyKind === "text"
                        text: entryRow.modelData.plainText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        color: Theme.text_primary
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: entryRow.modelData.bodyKind === "notice"
                        text: entryRow.modelData.notice
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.italic: true
                        color: Theme.text_faint
                    }
                }
            }
        }
    }
}
