import QtQuick
import QtTest
import Dwen

// One hover bar at a time: while the wheel scrolls the list under a resting pointer, a row
// that moved away from it (or a delegate the list reused for another row) may not have heard
// that the pointer left, and only the row under the pointer shows its bar.
Item {
    id: root
    width: 700
    height: 500

    // A list's row for entry `key`.
    function makeRow(key) {
        return appFixtures.messageRow({ id: 100 + key, grouped: false, clock: "3:07 PM", authorName: "Ada",
                     authorSeed: 1, author: { display_name: "Ada" }, bodyKind: "text",
                     plainText: "message " + key, files: [], reactions: [], edited: false,
                     tint: false, threadSummary: false,
                     actions: [{ id: "react", icon: "hash", tooltip: "Add reaction", action: 1 }] })
    }

    QtObject {
        id: builder
        function openFile(m, f, reveal) {}
        function toggleReaction(m, e, add) {}
        function runAction(action, id) {}
        function openThread(c, m) {}
    }

    ListModel { id: entries }

    Component {
        id: rowDelegate
        WorkspaceMessageRow { messages: builder }
    }

    MessageListView {
        id: view
        objectName: "messages"
        anchors.fill: parent
        list: entries
        rowDelegate: rowDelegate
    }

    TestCase {
        name: "RowHover"
        when: windowShown

        // The stand-in has what it stands in for as a WorkspaceMessages has it.
        function test_the_stand_in_is_as_the_rows_use_it() {
            compare(appFixtures.standInDrift(builder, "WorkspaceMessages"), [])
        }

        function listView() { return findChild(view, "messages-list") }

        // The rows whose hover bar shows, by id, among the rows the list holds.
        function shownBars() {
            const list = listView()
            const shown = []
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i)
                const bar = item === null ? null : findChild(item, "hover-bar-" + (100 + i))
                if (bar !== null && bar.visible)
                    shown.push(100 + i)
            }
            return shown
        }

        function test_one_hover_bar_after_wheel_scrolls() {
            for (let i = 0; i < 200; ++i)
                entries.append({ messageRow: root.makeRow(i) })
            const list = listView()
            tryVerify(() => list.itemAtIndex(199) !== null)
            waitForRendering(list)

            // Rest the pointer in the middle of the list: the row there shows its bar.
            mouseMove(list, 300, 250)
            tryVerify(() => shownBars().length === 1)

            // The wheel moves the list up by screens, the pointer staying where it is: rows
            // scrolled past the cache are handed to rows coming in from above.
            const start = list.contentY
            let steps = 0
            while (start - list.contentY < 3000 && steps < 200) {
                mouseWheel(list, 300, 250, 0, 360)
                waitForRendering(list)
                const shown = shownBars()
                verify(shown.length <= 1, "bars shown after " + (start - list.contentY)
                       + " px: " + shown)
                ++steps
            }
            verify(start - list.contentY >= 3000, "the wheel scrolled the list")
        }
    }
}
