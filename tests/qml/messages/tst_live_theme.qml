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

    // The workspace's rows: its lists build each row's blocks with the palette in force, and
    // build the shown rows again when it changes.
    property var workspace: appFixtures.workspace()
    WorkspaceMessages {
        id: rowSource
        workspace: root.workspace
    }
    Component.onCompleted: {
        for (let i = 0; i < texts.length; ++i)
            appFixtures.putMessage(root.workspace, 60 + i, texts[i])
    }

    ListView {
        id: list
        anchors.fill: parent
        model: root.workspace.openList
        reuseItems: true
        delegate: WorkspaceMessageRow { messages: rowSource }
    }

    TestCase {
        name: "LiveTheme"
        when: windowShown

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
