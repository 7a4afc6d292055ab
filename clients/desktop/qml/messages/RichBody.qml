import QtQuick
import Dwen

// The blocks of a rich body: paragraphs, quotes (a 3 px bar, muted text) and code blocks.
Column {
    id: body
    property var blocks: []
    property bool me: false
    property var opener: LinkOpener
    spacing: 0

    // A long body is made a few blocks at a time, its last blocks first (a list shows the end of
    // a conversation): each turn of the event loop makes blocks for a few milliseconds and a few
    // hundred pixels, so the window keeps drawing and a list that follows its end keeps its rows
    // while the body grows. Blocks from `madeFrom` on are made.
    property int madeFrom: 0
    onBlocksChanged: {
        madeFrom = Math.max(0, blocks.length - 24)
        if (madeFrom > 0)
            Qt.callLater(makeMore)
    }
    function makeMore() {
        const start = Date.now()
        let added = 0
        while (madeFrom > 0 && added < 300 && Date.now() - start < 4) {
            madeFrom = madeFrom - 1
            const made = blockRepeater.itemAt(madeFrom)
            added += made ? made.height : 0
        }
        if (madeFrom > 0)
            Qt.callLater(makeMore)
    }

    Repeater {
        id: blockRepeater
        model: body.blocks
        delegate: Loader {
            id: blockLoader
            required property bodyBlock modelData
            required property int index
            readonly property bodyBlock block: modelData
            active: index >= body.madeFrom
            width: body.width
            sourceComponent: modelData.kind === "code" ? codeBlock
                           : modelData.kind === "quote" ? quoteBlock : paragraph

            Component {
                id: paragraph
                RichLineText {
                    objectName: blockLoader.block.id
                    width: body.width
                    line: blockLoader.block.lines[0]
                    opener: body.opener
                    font.italic: body.me
                }
            }
            Component {
                id: quoteBlock
                Item {
                    id: quoteItem
                    width: body.width
                    implicitHeight: quoteLines.implicitHeight + 8
                    Rectangle {
                        x: 0; y: 4
                        width: 3; height: quoteLines.implicitHeight
                        color: Theme.border_strong
                    }
                    Column {
                        id: quoteLines
                        x: 15; y: 4
                        width: parent.width - 15
                        Repeater {
                            model: blockLoader.block.lines
                            delegate: RichLineText {
                                required property var modelData
                                required property int index
                                objectName: blockLoader.block.lineIds[index]
                                width: quoteLines.width
                                line: modelData
                                opener: body.opener
                                color: Theme.text_muted
                                font.italic: body.me
                            }
                        }
                    }
                }
            }
            Component {
                id: codeBlock
                Item {
                    width: body.width
                    implicitHeight: codeFrame.height + 12
                    Rectangle {
                        id: codeFrame
                        objectName: blockLoader.block.id
                        y: 6
                        width: parent.width
                        height: codeText.implicitHeight + 20
                        radius: 10
                        color: Theme.surface_muted
                        border.width: 1
                        border.color: Theme.border
                        Text {
                            id: codeText
                            x: 12; y: 10
                            width: parent.width - 24
                            text: blockLoader.block.code
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            font.family: "monospace"
                            font.pixelSize: 13
                            font.italic: body.me
                            lineHeightMode: Text.FixedHeight
                            lineHeight: 19.5
                            color: Theme.text_primary
                        }
                    }
                }
            }
        }
    }
}
