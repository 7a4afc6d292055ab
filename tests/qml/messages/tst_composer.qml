import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 600
    height: 760

    Composer { id: composer }
    Composer { id: threadComposer; hasBroadcast: true }
    ComposerBox { id: box; y: 10; width: 560; composer: composer }
    ComposerBox { id: threadBox; y: 400; width: 560; composer: threadComposer }
    Composer { id: lostComposer }
    ComposerBox {
        id: lostBox
        y: 560; width: 560
        composer: lostComposer
        fileDialogSource: Qt.resolvedUrl("NoFileDialog.qml")
    }

    SignalSpy { id: composed; target: composer; signalName: "composed" }
    SignalSpy { id: emojiAsked; target: composer; signalName: "emojiRequested" }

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

    TestCase {
        name: "Composer"
        when: windowShown

        function init() {
            composed.clear()
            box.area.text = ""
            box.area.forceActiveFocus()
        }

        function test_enter_sends_and_shift_enter_breaks_the_line() {
            keyClick("h"); keyClick("i")
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            compare(box.area.text, "hi\n")
            compare(composed.count, 0)
            keyClick("x")
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            compare(composed.count, 1)
            compare(box.area.text, "")
            compare(composer.text, "")
            keyClick("y")
            keyClick(Qt.Key_Enter)
            compare(composed.count, 2)
        }

        function test_white_space_alone_does_not_send() {
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return, Qt.ShiftModifier)
            keyClick(Qt.Key_Return)
            compare(composed.count, 0)
            compare(box.area.text, " \n")
        }

        function test_the_area_grows_to_twelve_lines() {
            // The frame stacks its rows at the next polish: measure one line once it has.
            tryVerify(() => box.area.lineCount === 1)
            waitForItemPolished(find(box, "composer-rows"))
            const one = box.height
            box.area.text = "a\nb\nc"
            tryVerify(() => box.height > one)
            const three = box.height
            let many = ""
            for (let i = 0; i < 30; ++i)
                many += "line " + i + "\n"
            box.area.text = many
            // The layout may pass through smaller heights on its way: wait for the cap itself.
            tryVerify(() => Math.abs(box.height - one - 11 * box.lineHeight) <= 1)
            verify(box.height > three)
            const capped = box.height
            box.area.text = many + many
            wait(0)
            compare(box.height, capped)
        }

        // Spots a person clicks to write: on the text line (its lower half and right end sit
        // where the scroller keeps its bars) and in the frame round it.
        function test_a_click_in_the_box_takes_the_keyboard_data() {
            const spots = [
                { tag: "line, middle", on: "area", x: 40, y: (b) => b.area.height / 2 },
                { tag: "line, lower edge", on: "area", x: 40, y: (b) => b.area.height - 2 },
                { tag: "line, right end", on: "area", x: 528, y: (b) => b.area.height - 3 },
                { tag: "frame above the line", on: "box", x: 200, y: (b) => 5 },
                { tag: "frame left of the line", on: "box", x: 6, y: (b) => 20 },
                { tag: "toolbar's free space", on: "box", x: 440, y: (b) => b.height - 21 },
            ]
            let rows = []
            for (const spot of spots) {
                rows.push(Object.assign({}, spot, { tag: "pane, " + spot.tag, box: box, from: threadBox }))
                rows.push(Object.assign({}, spot, { tag: "thread, " + spot.tag, box: threadBox, from: box }))
            }
            return rows
        }

        function test_a_click_in_the_box_takes_the_keyboard(row) {
            box.area.text = ""
            threadBox.area.text = ""
            row.from.area.forceActiveFocus()
            verify(!row.box.area.activeFocus)
            mouseClick(row.on === "area" ? row.box.area : row.box, row.x, row.y(row.box))
            verify(row.box.area.activeFocus)
            keyClick("o"); keyClick("k")
            compare(row.box.area.text, "ok")
            compare(row.box.composer.text, "ok")
            compare(row.from.area.text, "")
        }

        function test_the_placeholder_reaches_the_area() {
            threadComposer.setReplyPlaceholder()
            compare(threadBox.area.placeholderText, "Reply…")
            tryVerify(() => threadBox.area.activeFocus)
        }

        function test_the_tick_row_only_in_the_thread_composer() {
            const none = find(box, "broadcast")
            verify(none === null || !none.visible)
            const tick = find(threadBox, "broadcast")
            verify(tick.visible)
            mouseClick(tick, 20, tick.height / 2)
            verify(threadComposer.broadcast)
            threadBox.area.text = "to both"
            threadComposer.takeDraft()
            verify(!threadComposer.broadcast)
        }

        // Where no portal answers, Qt's own dialog opens; closed, it adds nothing.
        function test_the_attach_button_opens_qts_dialog() {
            mouseClick(find(box, "attach"))
            const slot = find(box, "attach-file-dialog-slot")
            tryVerify(() => slot.item !== null && slot.item.visible, 5000, "the dialog shows")
            slot.item.reject()
            tryVerify(() => !slot.item.visible)
            compare(composer.trayCount, 0)
            compare(composer.chooserNote, "")
        }

        // A dialog Qt cannot draw (a module it needs is missing) is never opened: the composer
        // says why nothing happens, keeps its text, and says it again at the next click.
        function test_a_dialog_that_does_not_load_leaves_a_line() {
            lostBox.area.text = "draft"
            const note = find(lostBox, "chooser-note")
            verify(!note.visible)
            for (let click = 0; click < 2; ++click) {
                mouseClick(find(lostBox, "attach"))
                tryVerify(() => note.visible, 5000, "click " + click)
                compare(note.text, "Files cannot be attached here: no file chooser could be opened.")
            }
            const slot = find(lostBox, "attach-file-dialog-slot")
            verify(slot.item === null || !slot.item.visible, "the dialog is never opened")
            compare(lostBox.area.text, "draft")
            compare(lostComposer.trayCount, 0)
        }

        function test_emoji_button_and_insert_at_the_caret() {
            mouseClick(find(box, "emoji"))
            compare(emojiAsked.count, 1)
            box.area.text = "ab"
            box.area.cursorPosition = 1
            composer.insertText("\u{1F600}")
            compare(box.area.text, "a\u{1F600}b")
            verify(box.area.activeFocus)
            compare(composed.count, 0)
        }
    }
}
