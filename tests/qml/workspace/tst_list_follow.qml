import QtQuick
import QtTest
import Dwen

// The message list stays at the bottom when the last row grows (a reaction chip added under it)
// while the person was at the bottom, and leaves the place alone once they scrolled up, with a
// flick or by dragging the scroll bar.
Item {
    id: root
    width: 400
    height: 300

    ListModel { id: rows }

    Component {
        id: rowDelegate
        Rectangle {
            required property int rowHeight
            width: ListView.view ? ListView.view.width : 0
            height: rowHeight
        }
    }

    // As a message entry: a column, its height known once it is laid out.
    Component {
        id: columnDelegate
        Column {
            required property int rowHeight
            width: ListView.view ? ListView.view.width : 0
            Rectangle {
                width: parent.width
                height: rowHeight
            }
        }
    }

    // As an entry whose parts come in after it is made (its pictures decoded): its full height
    // a moment later.
    Component {
        id: lateDelegate
        Column {
            id: late
            required property int rowHeight
            property bool grown: false
            width: ListView.view ? ListView.view.width : 0
            Rectangle {
                width: parent.width
                height: late.grown ? late.rowHeight : 20
            }
            Timer {
                interval: 1 + late.rowHeight % 7
                running: true
                onTriggered: late.grown = true
            }
        }
    }

    MessageListView {
        id: view
        objectName: "messages"
        anchors.fill: parent
        list: rows
        rowDelegate: rowDelegate
    }

    TestCase {
        name: "ListFollow"
        when: windowShown

        function listView() { return findChild(view, "messages-list") }

        // The scroll bar a case pressed, let go at the latest when the case ends.
        property var heldBar: null
        function releaseBar() {
            if (heldBar !== null)
                mouseRelease(heldBar, heldBar.width / 2, 10)
            heldBar = null
        }
        function cleanup() {
            releaseBar()
            view.rowDelegate = rowDelegate
        }

        function init() {
            rows.clear()
            for (let i = 0; i < 20; ++i)
                rows.append({ rowHeight: 40 })
            const list = listView()
            list.following = true
            list.positionViewAtEnd()
            tryVerify(() => list.atYEnd)
            settle()
        }

        // Lets the list's calls for later (its follow of the bottom) run.
        function settle() {
            let settled = false
            Qt.callLater(() => settled = true)
            tryVerify(() => settled)
        }

        function test_grown_last_row_stays_in_view_data() {
            return [
                { tag: "a chip row", grow: 30 },
                { tag: "several rows of chips", grow: 200 },
            ]
        }
        function test_grown_last_row_stays_in_view(data) {
            const list = listView()
            rows.setProperty(rows.count - 1, "rowHeight", 40 + data.grow)
            const bottom = () => {
                const last = list.itemAtIndex(rows.count - 1)
                return last === null ? -1 : last.mapToItem(list, 0, last.height).y
            }
            tryVerify(() => Math.abs(bottom() - list.height) < 1, 2000,
                      "the grown last row ends at " + bottom() + ", not at the list's bottom")
            verify(list.atYEnd)
        }

        // What the person dragged the bar to stays while rows change below it (a row above grows
        // as it is laid out, a new message comes in), whether the bar is still held or let go.
        // The place is the row at the top of the view: the list's origin may move as rows are
        // measured again.
        function test_dragged_place_is_kept_data() {
            return [
                { tag: "a row grows, bar held", held: true, append: false },
                { tag: "a row grows, bar let go", held: false, append: false },
                { tag: "a new message, bar held", held: true, append: true },
                { tag: "a new message, bar let go", held: false, append: true },
            ]
        }
        function test_dragged_place_is_kept(data) {
            const list = listView()
            const bar = findChild(view, "messages-scroll-bar")
            verify(bar !== null)
            const topRow = () => list.indexAt(list.width / 2, list.contentY + 1)
            mousePress(bar, bar.width / 2, bar.height - 10)
            heldBar = bar
            mouseMove(bar, bar.width / 2, bar.height / 2)
            mouseMove(bar, bar.width / 2, 10)
            if (!data.held)
                releaseBar()
            tryVerify(() => list.atYBeginning)
            const height = list.contentHeight
            if (data.append)
                rows.append({ rowHeight: 40 })
            else
                rows.setProperty(0, "rowHeight", 140)
            tryVerify(() => list.contentHeight > height)
            settle()
            waitForRendering(list)
            compare(topRow(), 0, "the list moved from where the bar was dragged to")
            verify(!list.atYEnd)
            releaseBar()
            compare(topRow(), 0)
        }

        // Let go at the bottom, the bar gives the place back: the next message is followed.
        function test_bar_let_go_at_the_bottom_follows_again() {
            const list = listView()
            const bar = findChild(view, "messages-scroll-bar")
            mousePress(bar, bar.width / 2, bar.height - 10)
            mouseRelease(bar, bar.width / 2, bar.height - 10)
            verify(list.atYEnd)
            rows.append({ rowHeight: 40 })
            tryVerify(() => list.atYEnd && list.itemAtIndex(rows.count - 1) !== null)
        }

        // A new message at the bottom is drawn at the bottom in the first frame that draws it: the
        // list does not draw it below the view first and then scroll to it in a frame of its own
        // (a row's height is known only once its column is laid out, as the frame is prepared).
        function test_new_message_is_drawn_at_the_bottom_at_once() {
            const list = listView()
            view.rowDelegate = columnDelegate
            list.positionViewAtEnd()
            tryVerify(() => list.atYEnd)
            settle()
            const window = list.Window.window
            const frames = []
            const record = () => frames.push({ end: list.atYEnd, contentY: list.contentY })
            window.frameSwapped.connect(record)
            rows.append({ rowHeight: 60 })
            tryVerify(() => list.atYEnd && list.itemAtIndex(rows.count - 1) !== null)
            settle()
            waitForRendering(list)
            settle()
            waitForRendering(list)
            window.frameSwapped.disconnect(record)
            verify(frames.length > 0)
            compare(JSON.stringify(frames.filter(f => !f.end)), "[]",
                    "frames drawn before the list reached its bottom")
        }

        // A list opened with more rows than the view holds, their heights known only once laid
        // out, opens at its bottom.
        function test_opened_list_is_at_its_bottom_data() {
            return [
                { tag: "rows measured as they are laid out", late: false },
                { tag: "rows that grow a moment after they are made", late: true },
            ]
        }
        function test_opened_list_is_at_its_bottom(data) {
            const list = listView()
            view.rowDelegate = data.late ? lateDelegate : columnDelegate
            view.list = null
            rows.clear()
            for (let i = 0; i < 50; ++i)
                rows.append({ rowHeight: 30 + (i * 37) % 90 })
            view.list = rows
            settle()
            waitForRendering(list)
            wait(50)
            settle()
            tryVerify(() => list.atYEnd, 2000, "the list opened above its bottom")
            const last = list.itemAtIndex(rows.count - 1)
            verify(last !== null)
            compare(Math.round(last.mapToItem(list, 0, last.height).y), Math.round(list.height))
        }

        function test_scrolled_up_place_is_kept() {
            const list = listView()
            list.following = false
            list.contentY = list.originY
            wait(0)
            const before = list.contentY
            rows.setProperty(rows.count - 1, "rowHeight", 140)
            // The list lays the grown row out when it is polished and follows (when it would)
            // on a later call; once both are over and a frame is drawn, the place stands.
            waitForItemPolished(list)
            settle()
            waitForRendering(list)
            compare(list.contentY, before)
            verify(!list.atYEnd)
        }
    }
}
