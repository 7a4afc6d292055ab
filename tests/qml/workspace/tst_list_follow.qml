import QtQuick
import QtTest
import Dwen

// The message list stays at the bottom when the last row grows (a reaction chip added under it)
// while the person was at the bottom, and leaves the place alone once they scrolled up.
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

        function init() {
            rows.clear()
            for (let i = 0; i < 20; ++i)
                rows.append({ rowHeight: 40 })
            const list = listView()
            list.following = true
            list.positionViewAtEnd()
            tryVerify(() => list.atYEnd)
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

        function test_scrolled_up_place_is_kept() {
            const list = listView()
            list.following = false
            list.contentY = list.originY
            wait(0)
            const before = list.contentY
            rows.setProperty(rows.count - 1, "rowHeight", 140)
            wait(50)
            compare(list.contentY, before)
            verify(!list.atYEnd)
        }
    }
}
