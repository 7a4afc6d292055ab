import QtQuick
import QtQuick.Window
import QtTest
import Dwen

// Messages and composers from the keyboard alone: a row is a stop read as its author, time and
// text, its actions show while the focus is in it and Tab goes on to them, the arrow keys step
// from row to row, Space and Return press what a click presses, Tab leaves a composer for its
// buttons instead of typing, and every control can be read by assistive technology.
Item {
    id: root
    width: 700
    height: 900

    QtObject {
        id: rowsStub
        property var calls: []
        function runAction(action, id) { calls = calls.concat([["action", action, id]]) }
        function openFile(m, f, reveal) { calls = calls.concat([["file", m, f, reveal]]) }
        function toggleReaction(m, e, add) { calls = calls.concat([["react", m, e, add]]) }
        function openThread(c, m) { calls = calls.concat([["thread", c, m]]) }
    }

    Column {
        id: list
        y: 40
        width: 660
        spacing: 30
        MessageRow {
            id: first
            width: 660
            rows: rowsStub
            row: ({
                id: 42, conversationId: 7, grouped: false, clock: "3:07 PM", authorName: "Ada",
                authorSeed: 1, author: { display_name: "Ada" }, bodyKind: "text", plainText: "hello there",
                me: false, edited: false, tint: false,
                files: [{ id: 9, name: "notes.txt", picture: false, icon: "file", size: "2 KB",
                          tooltip: "Save notes.txt to Downloads" }],
                reactions: [{ id: "reaction-42-0", emoji: "👍", count: 2, mine: false, asText: false,
                              tooltip: "Ana and Bruno" }],
                threadSummary: true, replyCount: "2 replies", lastReply: "Last reply today",
                repliers: [],
                actions: [{ id: "Reply in thread-42", icon: "thread", tooltip: "Reply in thread", action: 0 },
                          { id: "Delete-42", icon: "delete", tooltip: "Delete", action: 3 }]
            })
        }
        MessageRow {
            id: second
            width: 660
            rows: rowsStub
            row: ({ id: 43, grouped: true, clock: "3:08 PM", bodyKind: "text", plainText: "second",
                    actions: [], reactions: [], files: [] })
        }
    }

    Composer { id: composer; hasBroadcast: true }
    ComposerBox { id: box; y: 560; width: 560; composer: composer }
    SignalSpy { id: composed; target: composer; signalName: "composed" }
    SignalSpy { id: emojiAsked; target: composer; signalName: "emojiRequested" }

    function focusedId() {
        for (let at = root.Window.activeFocusItem; at; at = at.parent) {
            if (at.objectName.length > 0)
                return at.objectName
        }
        return ""
    }

    TestCase {
        id: tc
        name: "MessageKeys"
        when: windowShown

        function init() {
            rowsStub.calls = []
            composed.clear()
            emojiAsked.clear()
            box.area.text = ""
            mouseMove(root, 690, 5)
            // The pointer puts the keyboard in the composer, as a person clicks into it.
            mouseClick(box.area)
            tryVerify(() => box.area.activeFocus)
        }

        function steps(count, modifiers) {
            const seen = []
            for (let i = 0; i < count; ++i) {
                keyClick(Qt.Key_Tab, modifiers)
                seen.push(root.focusedId())
            }
            return seen
        }

        function test_tab_goes_from_the_composer_through_its_buttons_and_the_rows() {
            keyClick("h")
            compare(steps(11, Qt.NoModifier),
                    ["broadcast", "attach", "emoji", "send", "msg-42", "file-9", "reaction-42-0",
                     "thread-42", "Reply in thread-42", "Delete-42", "msg-43"])
            compare(box.area.text, "h", "no tab typed into the composer")
            // Backwards a row's actions are hidden until the focus is in the row, so Shift+Tab
            // passes them by; they are reached with Tab from the row.
            compare(steps(11, Qt.ShiftModifier),
                    ["thread-42", "reaction-42-0", "file-9", "msg-42", "send", "emoji", "attach",
                     "broadcast", box.area.objectName, "msg-43", "thread-42"])
            compare(box.area.text, "h")
        }

        function test_the_actions_show_while_the_focus_is_in_the_row() {
            const bar = findChild(first, "hover-bar-42")
            verify(!bar.visible)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            compare(root.focusedId(), "msg-43")
            keyClick(Qt.Key_Up)
            compare(root.focusedId(), "msg-42", "Up steps over the row's own controls")
            verify(bar.visible, "the focused row shows its actions")
            keyClick(Qt.Key_Down)
            compare(root.focusedId(), "msg-43")
            verify(!bar.visible, "and hides them once the focus leaves it")
        }

        function test_space_and_return_do_what_a_click_does_data() {
            return [
                { tag: "Return on Reply in thread", control: "Reply in thread-42", key: Qt.Key_Return,
                  call: ["action", 0, 42] },
                { tag: "Space on Delete", control: "Delete-42", key: Qt.Key_Space, call: ["action", 3, 42] },
                { tag: "Space on a reaction", control: "reaction-42-0", key: Qt.Key_Space,
                  call: ["react", 42, "👍", true] },
                { tag: "Return on the thread summary", control: "thread-42", key: Qt.Key_Return,
                  call: ["thread", 7, 42] },
                { tag: "Enter on a file", control: "file-9", key: Qt.Key_Enter, call: ["file", 42, 9, true] },
            ]
        }

        function test_space_and_return_do_what_a_click_does(data) {
            // Shown under the pointer, clicked.
            mouseMove(first, 300, 10)
            tryVerify(() => findChild(first, "hover-bar-42").visible)
            const target = findChild(first, data.control)
            // The bar's buttons are laid out at the next polish.
            for (let at = target; at; at = at.parent)
                waitForItemPolished(at)
            mouseClick(target)
            compare(rowsStub.calls, [data.call], "the click")
            init()
            let reached = false
            for (let i = 0; i < 20 && !reached; ++i) {
                keyClick(Qt.Key_Tab)
                reached = root.focusedId() === data.control
            }
            verify(reached, "Tab reaches " + data.control)
            compare(rowsStub.calls, [], "reaching it presses nothing")
            keyClick(data.key)
            compare(rowsStub.calls, [data.call])
        }

        function test_the_composers_buttons_from_the_keyboard() {
            keyClick("h")
            keyClick("i")
            keyClick(Qt.Key_Tab)
            compare(root.focusedId(), "broadcast")
            const before = composer.broadcast
            keyClick(Qt.Key_Space)
            compare(composer.broadcast, !before, "Space ticks the box as a click does")
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            compare(root.focusedId(), "emoji")
            keyClick(Qt.Key_Return)
            compare(emojiAsked.count, 1)
            keyClick(Qt.Key_Tab)
            compare(root.focusedId(), "send")
            keyClick(Qt.Key_Space)
            compare(composed.count, 1, "Space on send sends")
        }

        function test_every_control_is_named() {
            compare(appFixtures.unusableControls(root), [])
            // A row reads as its author, time and text.
            compare(first.Accessible.name, "Ada, 3:07 PM, hello there")
            compare(second.Accessible.name, "3:08 PM, second")
            // Shown, the bar's buttons too.
            mouseMove(first, 300, 10)
            tryVerify(() => findChild(first, "hover-bar-42").visible)
            compare(appFixtures.unusableControls(first), [])
            compare(findChild(first, "Delete-42").Accessible.name, "Delete")
        }
    }
}
