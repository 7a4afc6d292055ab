import QtQuick
import QtTest
import Dwen

// The pane's composer over a workspace as the app builds it (its requests fail, as with a server
// that cannot be reached): the composer box the window draws, typed into as a person does.
Item {
    id: root
    width: 1100
    height: 700

    property var workspace: null

    WorkspaceView {
        id: view
        anchors.fill: parent
        workspace: root.workspace
    }

    TestCase {
        name: "WorkspaceComposer"
        when: windowShown

        function find(name) { return findChild(view, name) }
        function cleanup() { root.workspace = null }

        // A server that opened no conversation shows no composer to type into.
        function test_no_composer_without_a_conversation() {
            root.workspace = appFixtures.workspace({ conversation: false })
            compare(root.workspace.openConversation, 0)
            tryVerify(() => find("composer-box") !== null)
            verify(!find("composer-box").visible)
            root.workspace = appFixtures.workspace()
            compare(root.workspace.openConversation, 10)
            tryVerify(() => find("composer-box") !== null && find("composer-box").visible)
        }

        // Enter sends what was typed and empties the box; the send that fails gives it back
        // under the error line.
        function test_composer_sends_on_enter() {
            root.workspace = appFixtures.workspace()
            tryVerify(() => find("composer-input") !== null && find("composer-input").visible)
            const input = find("composer-input")
            compare(input.placeholderText, "Message #general")
            // The texts the box shows, one after the other: the failure may give the draft back
            // before the test looks again.
            const shown = []
            const record = () => shown.push(input.text)
            input.textChanged.connect(record)
            input.forceActiveFocus()
            keyClick("h")
            keyClick("i")
            compare(input.text, "hi")
            keyClick(Qt.Key_Return)
            tryVerify(() => root.workspace.error !== "", 5000, "the send failed")
            tryCompare(input, "text", "hi")
            input.textChanged.disconnect(record)
            compare(shown.slice(shown.indexOf("hi")), ["hi", "", "hi"], "the draft went and came back")
        }
    }
}
