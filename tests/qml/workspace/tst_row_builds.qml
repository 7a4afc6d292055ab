import QtQuick
import QtTest
import Dwen

// A shown message row is built again only when what it is made of changes: a new message at the
// bottom builds its own row and the one before it (no longer the last), a changed entry its own,
// and in a thread the root too (its divider counts the replies). The other rows are left alone.
Item {
    id: root
    width: 700
    height: 800

    property bool threadMode: false

    // Stands in for the workspace's WorkspaceMessages: counts the rows it builds, by index. A
    // row's key is "<index>:<revision>", as the workspace's list names an entry and its version.
    QtObject {
        id: builder
        // Never assigned again, only emptied: a row binding that calls `row` reads it, and a new
        // object would build every row again.
        readonly property var builds: ({})
        function row(list, key, thread, palette, replies) {
            const index = Number(key.split(":")[0])
            builds[index] = (builds[index] || 0) + 1
            return { id: 100 + index, grouped: false, clock: "3:07 PM", authorName: "Ada",
                     authorSeed: 1, author: { display_name: "Ada" }, bodyKind: "text",
                     plainText: "message " + index, files: [], reactions: [], edited: false,
                     tint: false, threadSummary: false, actions: [] }
        }
        function openFile(m, f, reveal) {}
        function toggleReaction(m, e, add) {}
        function runAction(action, id) {}
        function openThread(c, m) {}
    }

    // The list's rows as the workspace's MessageList gives them: a key each, new with each
    // revision.
    ListModel { id: entries }
    property int lastRevision: 0
    function key(index) { return index + ":" + ++lastRevision }
    function revise(index) { entries.setProperty(index, "key", key(index)) }

    Component {
        id: rowDelegate
        WorkspaceMessageRow { messages: builder; thread: root.threadMode }
    }

    MessageListView {
        id: view
        objectName: "messages"
        anchors.fill: parent
        list: entries
        rowDelegate: rowDelegate
    }

    TestCase {
        name: "RowBuilds"
        when: windowShown

        // The stand-in has what it stands in for as a WorkspaceMessages has it.
        function test_the_stand_in_is_as_the_rows_use_it() {
            compare(appFixtures.standInDrift(builder, "WorkspaceMessages", ["builds"]), [])
        }

        function listView() { return findChild(view, "messages-list") }

        // What was built since the last call, as {index: times}.
        function takeBuilds() {
            const built = Object.assign({}, builder.builds)
            for (const index of Object.keys(builder.builds))
                delete builder.builds[index]
            return built
        }

        function fill(thread) {
            root.threadMode = thread
            entries.clear()
            // The view has let the last test's rows go (it does so when it next lays out): the
            // rows found below are the new ones, built already.
            tryVerify(() => listView().itemAtIndex(0) === null)
            for (let i = 0; i < 8; ++i)
                entries.append({ key: root.key(i) })
            const list = listView()
            tryVerify(() => list.itemAtIndex(7) !== null && list.itemAtIndex(0) !== null)
            takeBuilds()
        }

        function test_rows_built_for_a_change_data() {
            return [
                { tag: "a new message at the bottom", thread: false, append: true,
                  revised: [7], built: [7, 8] },
                { tag: "a reaction on one row", thread: false, append: false,
                  revised: [3], built: [3] },
                { tag: "a reply in a thread", thread: true, append: true,
                  revised: [7], built: [0, 7, 8] },
                { tag: "a reaction in a thread", thread: true, append: false,
                  revised: [5], built: [5] },
            ]
        }
        function test_rows_built_for_a_change(data) {
            fill(data.thread)
            const list = listView()
            // As the workspace's list does: the new entry comes in, then the rows it reaches
            // get new revisions.
            if (data.append)
                entries.append({ key: root.key(entries.count) })
            for (const index of data.revised)
                revise(index)
            if (data.append)
                tryVerify(() => list.itemAtIndex(8) !== null)
            waitForRendering(list)
            // The rows built, each once: also the new row, which the view may make from an item
            // it set aside for another row (handing it a new index, then its data).
            const built = takeBuilds()
            compare(JSON.stringify(Object.keys(built).map(Number).sort((a, b) => a - b)),
                    JSON.stringify(data.built))
            for (const index of data.built)
                compare(built[index], 1, "row " + index)
        }
    }
}
