import QtQuick
import QtTest
import Dwen

// A shown message row is built again only when what it is made of changes: a new message at the
// bottom builds its own row and the one before it (no longer the last), a changed entry its own.
// The other rows are left alone, and a row built again keeps its item and its row object.
Item {
    id: root
    width: 700
    height: 800

    property var workspace: null

    WorkspaceMessages {
        id: rowSource
        workspace: root.workspace
    }

    Component {
        id: rowDelegate
        WorkspaceMessageRow { messages: rowSource }
    }

    MessageListView {
        id: view
        objectName: "messages"
        anchors.fill: parent
        list: root.workspace ? root.workspace.openList : null
        rowDelegate: rowDelegate
    }

    TestCase {
        name: "RowBuilds"
        when: windowShown

        function listView() { return findChild(view, "messages-list") }

        function init() {
            root.workspace = appFixtures.workspace()
            for (let i = 0; i < 8; ++i)
                appFixtures.putMessage(root.workspace, 100 + i, "message " + i)
            const list = listView()
            tryVerify(() => list.itemAtIndex(7) !== null && list.itemAtIndex(0) !== null)
            waitForRendering(list)
        }

        function cleanup() {
            root.workspace = null
        }

        function test_rows_built_for_a_change_data() {
            return [
                { tag: "a new message at the bottom", append: true, built: 2 },
                { tag: "a reaction on one row", append: false, touched: 103, built: 1 },
            ]
        }
        function test_rows_built_for_a_change(data) {
            const list = listView()
            const before = rowSource.rowsBuilt
            const kept = list.itemAtIndex(3)
            const keptRow = kept.row
            if (data.append) {
                appFixtures.putMessage(root.workspace, 108, "message 8")
                tryVerify(() => list.itemAtIndex(8) !== null)
            } else {
                appFixtures.touchMessage(root.workspace, data.touched)
            }
            waitForRendering(list)
            compare(rowSource.rowsBuilt - before, data.built)
            // The rows built again are the same items with the same row objects.
            compare(list.itemAtIndex(3), kept)
            compare(list.itemAtIndex(3).row, keptRow)
            compare(keptRow.id, 103)
        }

        // The previous last row, built again, is no longer the last; the new one is.
        function test_a_new_message_moves_the_last_row() {
            const list = listView()
            const previous = list.itemAtIndex(7).row
            verify(previous.last)
            appFixtures.putMessage(root.workspace, 108, "message 8")
            tryVerify(() => list.itemAtIndex(8) !== null)
            verify(!previous.last)
            verify(list.itemAtIndex(8).row.last)
            compare(list.itemAtIndex(8).row.id, 108)
        }
    }
}
