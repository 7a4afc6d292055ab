import QtQuick
import QtQuick.Window
import Dwen

// The blocks of a rich body: paragraphs, quotes (a 3 px bar, muted text) and code blocks.
Column {
    id: body
    property var blocks: []
    property bool me: false
    property var opener: LinkOpener
    spacing: 0

    // A body of more blocks than this is long: it stands in pieces of a few blocks each. Its last
    // piece is made with it; the ones above, a piece at a time after it, as far up as the list
    // shows and a screen beyond, and the rest as the list comes near them, so a body of hundreds
    // of kB costs what a few screens of it do. A piece made above what the list shows moves the
    // list by its height, so that what shows stays where it is. Outside a list the whole body is
    // made, a piece at a time from its end.
    readonly property int longerThan: 24
    readonly property int blocksPerPiece: 16
    readonly property int bytesPerPiece: 2000
    // The pieces of a long body ({from, to} of the blocks), none for a short one.
    property var pieces: []
    property int pieceCount: 0
    // The pieces from this one on are made.
    property int madeFrom: 0
    // The list the body is drawn in, and its row there (the item the list's content holds).
    property Flickable flick: null
    property Item listed: null
    // The pieces made with the body are laid out: from now on pieces are made as the list
    // needs them.
    property bool standing: false

    onBlocksChanged: {
        standing = false
        if (blocks.length <= longerThan) {
            pieces = []
            pieceCount = 0
            madeFrom = 0
            return
        }
        // Cut from the end, so that the last piece is a whole one.
        var cut = []
        var to = blocks.length
        var bytes = 0
        for (var i = blocks.length - 1; i >= 0; --i) {
            bytes += blocks[i].size
            if (to - i >= blocksPerPiece || bytes >= bytesPerPiece || i === 0) {
                cut.push({ from: i, to: to })
                to = i
                bytes = 0
            }
        }
        cut.reverse()
        // Made at once: the last piece; the others once the body stands in its list.
        madeFrom = cut.length - 1
        pieceCount = cut.length
        pieces = cut
        later.restart()
    }

    function stand() {
        if (pieceCount === 0)
            return
        flick = null
        listed = null
        for (var at = body; at && at.parent; at = at.parent) {
            var holder = at.parent.parent
            if (holder instanceof Flickable && at.parent === holder.contentItem) {
                flick = holder
                listed = at
                break
            }
        }
        standing = true
        makeShown()
    }

    // Makes the piece above the made ones while the made ones reach less than a screen above
    // what the list shows (outside a list, until the body is whole), then comes back for the next.
    // Unmade pieces have no height, so the top made piece stands at the top of the body. The
    // next piece is made once the last one made is laid out (it comes back here then).
    function makeShown() {
        if (!standing || madeFrom === 0)
            return
        var top = pieceRepeater.itemAt(madeFrom)
        if (!top || top.height === 0)
            return
        if (flick && top.mapToItem(flick, 0, 0).y < -flick.height)
            return
        madeFrom = madeFrom - 1
    }

    // A piece was laid out (its height is what it grew by).
    function pieceMade(piece: Item, grown: real) {
        if (!standing || grown <= 0)
            return
        // Above the top of what the list shows: what shows moved down by as much.
        if (flick && piece.mapToItem(flick, 0, 0).y < 0)
            flick.contentY += grown
        later.restart()
    }

    // The next turn of the event loop: the body stands, or the next piece is made.
    Timer {
        id: later
        interval: 0
        onTriggered: body.standing ? body.makeShown() : body.stand()
    }
    Connections {
        target: body.standing ? body.flick : null
        function onContentYChanged() { later.restart() }
        function onHeightChanged() { later.restart() }
    }
    Connections {
        target: body.standing ? body.listed : null
        function onYChanged() { later.restart() }
    }

    // A short body: every block at once.
    Repeater {
        model: body.pieceCount === 0 ? body.blocks : []
        delegate: RichBlock {
            required property bodyBlock modelData
            block: modelData
            width: parent ? parent.width : 0
            me: body.me
            opener: body.opener
        }
    }

    // A long body: its pieces.
    Repeater {
        id: pieceRepeater
        model: body.pieces
        delegate: Item {
            id: piece
            required property var modelData
            required property int index
            readonly property bool made: index >= body.madeFrom
            property real drawnHeight: 0
            width: parent ? parent.width : 0
            height: pieceBlocks.height
            onHeightChanged: {
                body.pieceMade(piece, height - drawnHeight)
                drawnHeight = height
            }
            Column {
                id: pieceBlocks
                width: parent.width
                Repeater {
                    model: piece.made ? piece.modelData.to - piece.modelData.from : 0
                    delegate: RichBlock {
                        required property int index
                        block: body.blocks[piece.modelData.from + index]
                        width: parent ? parent.width : 0
                        me: body.me
                        opener: body.opener
                    }
                }
            }
        }
    }
}
