import QtQuick
import Dwen

// One block of a rich body (RichBody): a paragraph, a quote (a 3 px bar, muted text) or a code
// block, drawn from `block`. The item made for its kind is handed the block and the body's style
// as it is loaded, and reads them as its own.
Loader {
    id: blockLoader
    property bodyBlock block
    property bool me: false
    property var opener: null
    sourceComponent: block.kind === "code" ? codeBlock
                   : block.kind === "quote" ? quoteBlock : paragraph
    onLoaded: {
        item.block = Qt.binding(() => blockLoader.block)
        item.me = Qt.binding(() => blockLoader.me)
        item.opener = Qt.binding(() => blockLoader.opener)
    }

    Component {
        id: paragraph
        RichLineText {
            id: paragraphText
            property bodyBlock block
            property bool me: false
            objectName: paragraphText.block.id
            width: parent ? parent.width : 0
            line: paragraphText.block.lines[0]
            font.italic: paragraphText.me
        }
    }
    Component {
        id: quoteBlock
        Item {
            id: quoteItem
            property bodyBlock block
            property bool me: false
            property var opener: null
            width: parent ? parent.width : 0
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
                    model: quoteItem.block.lines
                    delegate: RichLineText {
                        required property var modelData
                        required property int index
                        objectName: quoteItem.block.lineIds[index]
                        width: quoteLines.width
                        line: modelData
                        opener: quoteItem.opener
                        color: Theme.text_muted
                        font.italic: quoteItem.me
                    }
                }
            }
        }
    }
    Component {
        id: codeBlock
        Item {
            id: codeItem
            property bodyBlock block
            property bool me: false
            property var opener: null
            width: parent ? parent.width : 0
            implicitHeight: codeFrame.height + 12
            Rectangle {
                id: codeFrame
                objectName: codeItem.block.id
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
                    text: codeItem.block.code
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.family: "monospace"
                    font.pixelSize: 13
                    font.italic: codeItem.me
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 19.5
                    color: Theme.text_primary
                }
            }
        }
    }
}
