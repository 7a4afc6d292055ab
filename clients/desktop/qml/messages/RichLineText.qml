import QtQuick
import Dwen

// One paragraph or quote line of a rich body. The document is filled from the built runs (never
// from markup text); a link opens only when the press and the release fall in that same link.
// Each link is a stop of the keyboard's focus chain, in the line's order, read as its text:
// Space or Return opens it as a click does.
TextEdit {
    id: lineText
    property richLine line
    property var opener: LinkOpener    // anything with open(target)
    property int pressPosition: -1

    readOnly: true
    selectByMouse: false
    activeFocusOnPress: false
    wrapMode: TextEdit.Wrap
    font.family: Theme.fontFamily
    font.pixelSize: 15
    color: Theme.text_primary
    textFormat: TextEdit.PlainText
    // An empty line keeps the height of one.
    height: !line.empty ? implicitHeight : 22.5

    // Opens link `index` of the line, for the pointer and the keyboard alike.
    function openLink(index: int) {
        const target = lineText.line.linkTarget(index)
        if (target.length > 0)
            lineText.opener.open(target)
    }

    RichFiller {
        id: filler
        document: lineText.textDocument
        line: lineText.line
        monoFamily: "monospace"
    }

    MouseArea {
        anchors.fill: parent
        enabled: lineText.line.hasLinks
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => lineText.pressPosition = lineText.positionAt(mouse.x, mouse.y)
        onReleased: (mouse) => {
            const index = lineText.line.linkIndexAt(lineText.pressPosition,
                                                    lineText.positionAt(mouse.x, mouse.y))
            lineText.pressPosition = -1
            if (index >= 0)
                lineText.openLink(index)
        }
    }

    Repeater {
        model: lineText.line.hasLinks ? lineText.line.linkCount : 0
        delegate: Item {
            id: link
            required property int index
            // The pieces of the link, one per line it is laid out on; read again when the
            // text is laid out again.
            readonly property var boxes: filler.line !== undefined && lineText.width > 0
                                         && lineText.contentWidth >= 0
                                         && lineText.contentHeight > 0
                                         ? filler.linkBoxes(index) : []
            readonly property rect first: boxes.length > 0 ? boxes[0] : Qt.rect(0, 0, 0, 0)
            readonly property real radius: 4
            objectName: lineText.objectName + "-link-" + index
            x: lineText.leftPadding + first.x
            y: lineText.topPadding + first.y
            width: first.width
            height: first.height
            activeFocusOnTab: true
            Accessible.role: Accessible.Link
            Accessible.name: lineText.line.linkText(index)
            Accessible.focusable: true
            Accessible.onPressAction: lineText.openLink(index)
            Keys.onPressed: (event) => {
                if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                    event.accepted = true
                    lineText.openLink(link.index)
                }
            }
            Repeater {
                model: link.boxes
                delegate: Item {
                    required property rect modelData
                    x: modelData.x - link.first.x
                    y: modelData.y - link.first.y
                    width: modelData.width
                    height: modelData.height
                    FocusRing { control: link; gap: 2 }
                }
            }
        }
    }
}
