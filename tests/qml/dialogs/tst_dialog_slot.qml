import QtQuick
import QtTest
import Dwen

// The workspace's dialog slot over an app view of one scripted server, used by clicks and keys:
// a dialog's view is made once, so what is typed into it and where the caret is stay while the
// workspace changes behind it; another dialog gets a view of its own.
Item {
    id: root
    width: 1100
    height: 700
    property var app: null

    WorkspaceView {
        id: view
        anchors.fill: parent
        workspace: root.app && root.app.content === "open" ? root.app.contentWorkspace : null
    }

    function type(text) {
        for (let i = 0; i < text.length; ++i)
            tc.keyClick(text[i])
    }

    TestCase {
        id: tc
        name: "DialogSlot"
        when: windowShown

        function find(name) {
            return findChild(view, name)
        }

        function cleanup() {
            root.app = null
        }

        function openServer() {
            root.app = appFixtures.app([{ address: "https://chat.lakeside.org", name: "Lakeside" }])
            tryVerify(() => view.workspace !== null, 5000)
            tryVerify(() => find("new-channel") !== null && find("new-channel").visible)
            waitForRendering(view)
            return view.workspace
        }

        // Workspace changes while a dialog is open, as a live event's or a job's result makes
        // them: each one tells the views that the workspace changed.
        function test_typed_text_and_caret_stay_while_the_workspace_changes_data() {
            return [
                { tag: "the error line dismissed", change: (w) => w.dismissError() },
                { tag: "the me menu closed", change: (w) => w.closeMeMenu() },
            ]
        }
        function test_typed_text_and_caret_stay_while_the_workspace_changes(data) {
            const workspace = openServer()
            mouseClick(find("new-channel"))
            tryVerify(() => find("channel-name-input") !== null
                      && find("channel-name-input").activeFocus)
            const dialog = workspace.dialog
            type("plans")
            mouseClick(find("channel-purpose-input"))
            type("for us")
            keyClick(Qt.Key_Left)
            const purpose = find("channel-purpose-input")
            compare(purpose.cursorPosition, 5)
            for (let i = 0; i < 3; ++i)
                data.change(workspace)
            compare(workspace.dialog, dialog, "the same dialog stays open")
            const name = find("channel-name-input")
            compare(name.text, "plans")
            const now = find("channel-purpose-input")
            compare(now, purpose, "the view was not made again")
            compare(now.text, "for us")
            compare(now.cursorPosition, 5)
            verify(now.activeFocus, "the caret stays in the purpose")
        }

        function test_another_dialog_gets_a_view_of_its_own() {
            const workspace = openServer()
            mouseClick(find("new-channel"))
            tryVerify(() => find("channel-name-input") !== null
                      && find("channel-name-input").activeFocus)
            type("plans")
            keyClick(Qt.Key_Escape)
            tryVerify(() => find("channel-name-input") === null, 2000, "Escape closes it")
            compare(workspace.dialog, null)
            mouseClick(find("new-channel"))
            tryVerify(() => find("channel-name-input") !== null
                      && find("channel-name-input").activeFocus)
            compare(find("channel-name-input").text, "", "a new dialog starts empty")
        }
    }
}
