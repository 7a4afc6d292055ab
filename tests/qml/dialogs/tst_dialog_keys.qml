import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtTest
import Dwen

// Every dialog from the keyboard alone: Tab and Shift+Tab go round its own controls in reading
// order and never reach the view behind it, Space and Return on a control do what its click
// does, Tab leaves the edit box instead of typing, and every control can be read by assistive
// technology.
Item {
    id: root
    width: 800
    height: 700

    // The view behind the dialogs: a button and a composer that Tab must never reach.
    PlainButton { id: behind; objectName: "behind"; label: "Behind"; x: 10; y: 10 }
    TextField { id: composer; objectName: "composer"; x: 220; y: 660; width: 400 }

    Component {
        id: newChannel
        NewChannelDialog {
            dialog: NewChannel {}
            returnFocusTo: composer
        }
    }
    Component {
        id: newDm
        NewDmDialog {
            dialog: NewDm {}
            returnFocusTo: composer
        }
    }
    Component {
        id: members
        MembersDialog {
            dialog: Members {}
            returnFocusTo: composer
        }
    }
    Component {
        id: status
        SetStatusDialog {
            dialog: StatusDialog {}
            returnFocusTo: composer
        }
    }
    Component {
        id: editMessage
        EditMessageDialog {
            dialog: EditMessage {}
            returnFocusTo: composer
        }
    }
    Component {
        id: deleteMessage
        DeleteMessageDialog {
            dialog: DeleteMessage {}
            returnFocusTo: composer
        }
    }
    Component {
        id: securityCode
        SecurityCodeDialog {
            dialog: SecurityCode {}
            returnFocusTo: composer
        }
    }

    Loader { id: slot; anchors.fill: parent }
    SignalSpy { id: finished; signalName: "finished" }

    function focusedId() {
        for (let at = root.Window.activeFocusItem; at; at = at.parent) {
            if (at.objectName.length > 0)
                return at.objectName
        }
        return ""
    }

    function open(component) {
        slot.sourceComponent = null
        composer.focus = false
        slot.sourceComponent = component
        finished.clear()
        finished.target = slot.item.dialog
        return slot.item
    }

    // What a press changes, as far as these models show it.
    function snapshot(view) {
        const model = view.dialog
        const seen = { closed: finished.count }
        for (const key of ["busy", "saving", "error", "isPrivate", "clearAfter", "emoji", "text"]) {
            if (model[key] !== undefined)
                seen[key] = model[key]
        }
        return JSON.stringify(seen)
    }

    // The stops Shift+Tab meets from the end of `round`, a Tab walk that came back to its start
    // (its last stop is its first, or the field the walk began in).
    function backwards(round) {
        const ring = round[round.length - 1] === round[0] ? round.slice(0, -1) : round.slice()
        const at = ring.lastIndexOf(round[round.length - 1])
        const seen = []
        for (let i = 1; i <= round.length; ++i)
            seen.push(ring[((at - i) % ring.length + ring.length) % ring.length])
        return seen
    }

    TestCase {
        id: tc
        name: "DialogKeys"
        when: windowShown

        function cleanup() {
            slot.sourceComponent = null
            composer.text = ""
        }

        function steps(count, modifiers) {
            const seen = []
            for (let i = 0; i < count; ++i) {
                keyClick(Qt.Key_Tab, modifiers)
                seen.push(root.focusedId())
            }
            return seen
        }

        function test_tab_goes_round_the_dialog_data() {
            return [
                { tag: "new channel", component: newChannel, first: "channel-name-input",
                  round: ["channel-purpose-input", "private", "create-channel", "dialog-close",
                          "channel-name-input"] },
                { tag: "new message", component: newDm, first: "dm-to-input",
                  round: ["start-dm", "dialog-close", "dm-to-input"] },
                // A conversation nobody may be added to: the close button alone.
                { tag: "members", component: members, first: "dialog",
                  round: ["dialog-close", "dialog-close"] },
                { tag: "status", component: status, first: "status-text",
                  round: ["preset-0", "preset-1", "preset-2", "preset-3", "preset-4",
                          "never", "30", "60", "240", "today", "week", "status-cancel",
                          "status-save", "dialog-close", "status-emoji", "status-text"] },
                { tag: "edit message", component: editMessage, first: "edit-text",
                  round: ["edit-cancel", "edit-save", "dialog-close", "edit-text"] },
                { tag: "delete message", component: deleteMessage, first: "dialog",
                  round: ["dialog-close", "delete-cancel", "delete-confirm", "dialog-close"] },
                { tag: "security code", component: securityCode, first: "dialog",
                  round: ["dialog-close", "security-close", "dialog-close"] },
            ]
        }

        function test_tab_goes_round_the_dialog(data) {
            open(data.component)
            tryVerify(() => root.focusedId() === data.first, 5000, "the dialog focuses " + data.first + ", not " + root.focusedId())
            waitForRendering(slot.item)
            compare(steps(data.round.length, Qt.NoModifier), data.round, "Tab")
            // Back the other way round from where Tab ended, once all round.
            compare(steps(data.round.length, Qt.ShiftModifier), backwards(data.round), "Shift+Tab")
            verify(composer.text === "" && !composer.activeFocus, "nothing reached the composer")
        }

        function test_space_and_return_do_what_a_click_does_data() {
            return [
                { tag: "Space on Private", component: newChannel, control: "private", key: Qt.Key_Space },
                { tag: "Return on Private", component: newChannel, control: "private", key: Qt.Key_Return },
                { tag: "Return on close", component: newDm, control: "dialog-close", key: Qt.Key_Return },
                { tag: "Space on a preset", component: status, control: "preset-1", key: Qt.Key_Space },
                { tag: "Return on a chip", component: status, control: "today", key: Qt.Key_Return },
                { tag: "Space on Cancel", component: status, control: "status-cancel", key: Qt.Key_Space },
                { tag: "Return on Cancel", component: editMessage, control: "edit-cancel", key: Qt.Key_Return },
                { tag: "Space on Cancel", component: deleteMessage, control: "delete-cancel", key: Qt.Key_Space },
                { tag: "Return on Close", component: securityCode, control: "security-close", key: Qt.Key_Return },
                { tag: "Enter on the close button", component: members, control: "dialog-close", key: Qt.Key_Enter },
            ]
        }

        function test_space_and_return_do_what_a_click_does(data) {
            let view = open(data.component)
            waitForRendering(view)
            const before = snapshot(view)
            mouseClick(findChild(view, data.control))
            const afterClick = snapshot(view)
            verify(afterClick !== before, "the click changes something: " + before)

            view = open(data.component)
            waitForRendering(view)
            let reached = false
            for (let i = 0; i < 20 && !reached; ++i) {
                keyClick(Qt.Key_Tab)
                reached = root.focusedId() === data.control
            }
            verify(reached, "Tab reaches " + data.control)
            compare(snapshot(view), before, "reaching it changes nothing")
            keyClick(data.key)
            compare(snapshot(view), afterClick)
        }

        function test_tab_leaves_the_edit_box_and_return_stays_a_new_line() {
            const view = open(editMessage)
            const editor = findChild(view, "edit-text")
            tryVerify(() => editor.activeFocus)
            keyClick("a")
            keyClick(Qt.Key_Return)
            keyClick("b")
            compare(editor.text, "a\nb", "Return starts a new line")
            keyClick(Qt.Key_Tab)
            compare(root.focusedId(), "edit-cancel")
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            verify(editor.activeFocus)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            compare(root.focusedId(), "dialog-close", "Shift+Tab leaves it backwards")
            compare(editor.text, "a\nb", "no tab typed")
        }

        function test_the_focus_ring_shows_only_for_the_keyboard() {
            const view = open(deleteMessage)
            waitForRendering(view)
            const cancel = findChild(view, "delete-cancel")
            const ring = findChild(cancel, "focus-ring")
            verify(!ring.visible)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            verify(cancel.activeFocus)
            verify(ring.visible, "reached by Tab")
            compare(ring.border.color, Theme.accent)
            compare(ring.radius, cancel.radius)
            mouseMove(root, 5, 690)
            verify(ring.visible, "moving the pointer leaves it")
            mousePress(root, 5, 690)
            mouseRelease(root, 5, 690)
            verify(cancel.activeFocus, "a press on the backdrop keeps the focus")
            verify(!ring.visible, "a press hides it")
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            verify(ring.visible, "the keyboard shows it again")
            // On the accent-filled button the line stands 3 px outside, where it can be seen.
            keyClick(Qt.Key_Tab)
            const confirm = findChild(view, "delete-confirm")
            const outer = findChild(confirm, "focus-ring")
            verify(confirm.activeFocus && outer.visible && !ring.visible)
            compare(outer.width, confirm.width + 6)
            compare(outer.radius, confirm.radius + 3)
        }

        function test_every_control_is_named_data() {
            return [
                { tag: "new channel", component: newChannel },
                { tag: "new message", component: newDm },
                { tag: "members", component: members },
                { tag: "status", component: status },
                { tag: "edit message", component: editMessage },
                { tag: "delete message", component: deleteMessage },
                { tag: "security code", component: securityCode },
            ]
        }

        function test_every_control_is_named(data) {
            const view = open(data.component)
            waitForRendering(view)
            compare(appFixtures.unusableControls(view), [])
        }
    }
}
