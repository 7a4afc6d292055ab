import QtQuick
import QtTest
import Dwen

// Rows already shown take the new palette when the theme changes, without being opened again.
Item {
    id: root
    width: 700
    height: 600

    readonly property var texts: [
        "plain <@5> https://a.example `code`",
        "> quoted *line*"
    ]

    // Stands in for the workspace's WorkspaceMessages: builds each row's blocks with the palette
    // in force when it is asked.
    QtObject {
        id: stub
        function row(list, key, thread, palette, replies) {
            const index = key
            const id = 60 + index
            return { id: id, grouped: false, clock: "3:07 PM", authorName: "Ada", authorSeed: 1,
                     author: { display_name: "Ada" }, bodyKind: "rich", me: false,
                     blocks: RichBodies.blocks(id, root.texts[index], false), files: [],
                     reactions: [], edited: false, tint: false, threadSummary: false, actions: [] }
        }
        function openFile(m, f, reveal) {}
        function toggleReaction(m, e, add) {}
        function runAction(action, id) {}
        function openThread(c, m) {}
    }

    ListModel {
        id: entries
        ListElement { key: 0; bodyKind: "rich" }
        ListElement { key: 1; bodyKind: "rich" }
    }

    ListView {
        id: list
        anchors.fill: parent
        model: entries
        reuseItems: true
        delegate: WorkspaceMessageRow { messages: stub }
    }

    TestCase {
        name: "LiveTheme"
        when: windowShown

        // The stand-in has what it stands in for as a WorkspaceMessages has it.
        function test_the_stand_in_is_as_the_rows_use_it() {
            compare(appFixtures.standInDrift(stub, "WorkspaceMessages"), [])
        }

        function find(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = find(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function runsOf(name) {
            const line = find(list, name)
            verify(line !== null, name)
            const runs = RichBodies.documentRuns(line.textDocument)
            verify(runs.length > 0, name)
            return runs
        }

        function runWith(runs, text) {
            for (const run of runs)
                if (run.text === text)
                    return run
            fail("no run " + JSON.stringify(text) + " in " + JSON.stringify(runs.map(r => r.text)))
        }

        // What each run must show in the palette in force.
        function expected() {
            return [
                { line: "m60-0", text: "plain ", foreground: Theme.text_primary },
                { line: "m60-0", text: "@someone", foreground: Theme.accent_text,
                  background: Theme.accent_tint },
                { line: "m60-0", text: "https://a.example", foreground: Theme.accent },
                { line: "m60-0", text: "code", foreground: Theme.rose,
                  background: Theme.surface_muted },
                { line: "m61-0", text: "quoted ", foreground: Theme.text_muted },
                { line: "m61-0", text: "line", foreground: Theme.text_muted }
            ]
        }

        function checkRuns(when) {
            for (const want of expected()) {
                const run = runWith(runsOf(want.line), want.text)
                verify(Qt.colorEqual(run.foreground, want.foreground),
                       when + ": " + want.text + " drawn in " + run.foreground + ", not "
                       + want.foreground)
                if (want.background !== undefined)
                    verify(run.background !== undefined
                           && Qt.colorEqual(run.background, want.background),
                           when + ": " + want.text + " on " + run.background + ", not "
                           + want.background)
                else
                    verify(run.background === undefined, when + ": " + want.text + " has a background")
            }
        }

        function cleanup() {
            appFixtures.setTheme("light")
        }

        function test_shown_bodies_take_the_new_palette() {
            tryVerify(() => find(list, "m61-0") !== null)
            verify(!Theme.dark)
            checkRuns("light")
            const lightText = String(Theme.text_primary)
            const lightCode = String(Theme.surface_muted)

            appFixtures.setTheme("dark")
            verify(Theme.dark)
            // The two palettes differ where it matters, so the check below can tell them apart.
            verify(!Qt.colorEqual(Theme.text_primary, lightText))
            verify(!Qt.colorEqual(Theme.surface_muted, lightCode))
            checkRuns("dark")

            appFixtures.setTheme("light")
            checkRuns("light again")
        }
    }
}
