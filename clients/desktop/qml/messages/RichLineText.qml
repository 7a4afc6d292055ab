import QtQuick
import Dwen

// One paragraph or quote line of a rich body. The document is filled from the built runs (never
// from markup text); a link opens only when the press and the release fall in that same link.
TextEdit {
    id: lineText
    property var line                  // a RichLine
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
    height: line && !line.empty ? implicitHeight : 22.5

    RichFiller {
        document: lineText.textDocument
        line: lineText.line
        monoFamily: "monospace"
    }

    MouseArea {
        anchors.fill: parent
        enabled: lineText.line !== undefined && lineText.line.hasLinks
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => lineText.pressPosition = lineText.positionAt(mouse.x, mouse.y)
        onReleased: (mouse) => {
            const target = lineText.line.linkAt(lineText.pressPosition,
                                                lineText.positionAt(mouse.x, mouse.y))
            lineText.pressPosition = -1
            if (target.length > 0)
                lineText.opener.open(target)
        }
    }
}
