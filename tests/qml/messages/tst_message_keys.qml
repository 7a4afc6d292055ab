import QtQuick
import QtQuick.Window
import QtTest
import Dwen

// Messages and composers from the keyboard alone: a row is a stop read as its author, time and
// text, Tab goes on through the mark by its author's name, the links of its text and its other
// controls to its actions, which show while the focus is in it, and Shift+Tab comes back through
// the same stops; the arrow keys step from row to row, Space and Return press what a click
// presses (a link opens as a click opens it), Tab leaves a composer for its buttons instead of
// typing, and every control can be read by assistive technology.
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
    QtObject {
        id: openerStub
        function open(target) { rowsStub.calls = rowsStub.calls.concat([["open", target]]); return true }
    }
    readonly property string changedWords:
        "Ada's keys changed in a way that is not expected. Check your security code with them."

    Column {
        id: list
        y: 40
        width: 660
        spacing: 30
        MessageRow {
            id: first
            width: 660
            rows: rowsStub
            opener: openerStub
            row: appFixtures.messageRow({
                id: 42, conversationId: 7, grouped: false, clock: "3:07 PM", authorName: "Ada",
                authorSeed: 1, author: { display_name: "Ada" }, bodyKind: "rich",
                blocks: RichBodies.blocks(42, "see https://a.example and\n> https://b.example/q", false),
                shownText: "see https://a.example and\nhttps://b.example/q",
                trustMark: root.changedWords, trustMarkChanged: true,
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
            row: appFixtures.messageRow({ id: 43, grouped: true, clock: "3:08 PM", bodyKind: "text", plainText: "second",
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

        // Every stop in reading order from the composer's text, round to it again.
        readonly property var round: ["broadcast", "attach", "emoji", "send", "msg-42",
            "trust-mark-42", "m42-0-link-0", "m42-1000-link-0", "file-9", "reaction-42-0",
            "thread-42", "Reply in thread-42", "Delete-42", "msg-43", box.area.objectName]

        function test_tab_and_shift_tab_meet_the_same_stops_the_other_way_round() {
            keyClick("h")
            compare(steps(round.length, Qt.NoModifier), round)
            compare(box.area.text, "h", "no tab typed into the composer")
            // Backwards from the composer: the second row, then the first row's actions (shown
            // for the step although the focus was not in the row), its other controls, the row.
            const back = round.slice(0, -1).reverse().concat([box.area.objectName])
            compare(steps(back.length, Qt.ShiftModifier), back)
            compare(box.area.text, "h")
        }

        // Shift+Tab from wherever the focus is goes to the stop Tab came from, row by row.
        function test_each_shift_tab_undoes_a_tab_data() {
            return round.slice(0, -1).map((id, at) => ({ tag: id + " and back", at: at }))
        }
        function test_each_shift_tab_undoes_a_tab(data) {
            const tabs = steps(data.at + 1, Qt.NoModifier)
            compare(tabs[data.at], round[data.at])
            keyClick(Qt.Key_Tab)
            const there = root.focusedId()
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            compare(root.focusedId(), round[data.at], "back from " + there)
        }

        // The row's hover bar, made when it first shows: hidden while it is not there.
        function barShown() {
            const bar = findChild(first, "hover-bar-42")
            return bar !== null && bar.visible
        }

        function test_the_actions_show_while_the_focus_is_in_the_row() {
            verify(!barShown())
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            compare(root.focusedId(), "msg-43")
            keyClick(Qt.Key_Up)
            compare(root.focusedId(), "msg-42", "Up steps over the row's own controls")
            verify(barShown(), "the focused row shows its actions")
            keyClick(Qt.Key_Down)
            compare(root.focusedId(), "msg-43")
            verify(!barShown(), "and hides them once the focus leaves it")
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
                { tag: "Return on a link", control: "m42-0-link-0", key: Qt.Key_Return,
                  call: ["open", "https://a.example"] },
                { tag: "Space on a quoted link", control: "m42-1000-link-0", key: Qt.Key_Space,
                  call: ["open", "https://b.example/q"] },
            ]
        }

        function test_space_and_return_do_what_a_click_does(data) {
            // Shown under the pointer, clicked.
            mouseMove(first, 300, 10)
            tryVerify(() => barShown())
            const target = findChild(first, data.control)
            // The bar's buttons are laid out at the next polish.
            for (let at = target; at; at = at.parent)
                waitForItemPolished(at)
            // A link is clicked on its first letter, in its line.
            if (data.control.indexOf("-link-") >= 0)
                mouseClick(target.parent, target.x + 2, target.y + target.height / 2)
            else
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

        // Reached by the keyboard, a link draws the ring around its own text, as the line lays
        // it out; the mark and an action show their tooltips as under the pointer.
        function test_a_stop_reached_by_key_shows_its_ring_and_tip() {
            const line = findChild(first, "m42-0")
            const link = findChild(first, "m42-0-link-0")
            let reached = false
            for (let i = 0; i < 10 && !reached; ++i) {
                keyClick(Qt.Key_Tab)
                reached = root.focusedId() === "trust-mark-42"
            }
            verify(reached)
            const tip = findChild(first, "trust-mark-42-tip")
            tryVerify(() => tip.shown, 2000, "the mark's words show for the keyboard")
            compare(tip.text, root.changedWords)
            keyClick(Qt.Key_Tab)
            compare(root.focusedId(), "m42-0-link-0")
            verify(!tip.shown, "and go with the focus")
            const rings = []
            const collect = (item) => {
                if (item.objectName === "focus-ring" && item.visible)
                    rings.push(item)
                for (let i = 0; i < item.children.length; ++i)
                    collect(item.children[i])
            }
            collect(first)
            compare(rings.length, 1, "one ring, the link's")
            const begin = line.positionToRectangle(4)      // "https://a.example" is 4 to 21
            const end = line.positionToRectangle(21)
            const box = rings[0].mapToItem(line, 0, 0, rings[0].width, rings[0].height)
            fuzzyCompare(box.x + 2, begin.x, 0.5)
            fuzzyCompare(box.x + box.width - 2, end.x, 0.5)
            verify(box.y <= begin.y && box.y + box.height >= begin.y + begin.height,
                   "the ring stands around the line's text ")
            for (let i = 0; i < 10 && root.focusedId() !== "Delete-42"; ++i)
                keyClick(Qt.Key_Tab)
            compare(root.focusedId(), "Delete-42")
            tryVerify(() => findChild(first, "Delete-42-tip").shown, 2000,
                      "an action's tooltip names it for the keyboard")
            verify(!rings[0].visible)
            // The pointer hides the ring and the tip, and keeps the focus where it is.
            mousePress(root, 690, 5)
            mouseRelease(root, 690, 5)
            verify(!findChild(first, "Delete-42-tip").shown)
            compare(root.focusedId(), "Delete-42")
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
            // A row reads as its author, time and text, the mark's words as its description; a
            // link as its text, the mark as its words.
            compare(first.Accessible.name, "Ada, 3:07 PM, see https://a.example and\nhttps://b.example/q")
            compare(first.Accessible.description, root.changedWords)
            compare(second.Accessible.name, "3:08 PM, second")
            const link = findChild(first, "m42-1000-link-0")
            compare(link.Accessible.role, Accessible.Link)
            compare(link.Accessible.name, "https://b.example/q")
            compare(findChild(first, "trust-mark-42").Accessible.name, root.changedWords)
            // Shown, the bar's buttons too.
            mouseMove(first, 300, 10)
            tryVerify(() => barShown())
            compare(appFixtures.unusableControls(first), [])
            compare(findChild(first, "Delete-42").Accessible.name, "Delete")
        }
    }
}
