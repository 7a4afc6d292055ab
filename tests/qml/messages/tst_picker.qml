import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 600
    height: 800  // the dialog's whole body fits

    EmojiPicker { id: picker }
    EmojiPickerPanel { id: panel; picker: picker }
    SignalSpy { id: chosen; target: picker; signalName: "chosen" }

    Component { id: signalSpy; SignalSpy {} }
    Component { id: pickerComponent; EmojiPicker { title: "Add a reaction" } }
    Component { id: dialogComponent; EmojiPickerDialog {} }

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

    // The grid's drawn cells: its delegates with an emoji for their id.
    function cells(grid) {
        const drawn = []
        const children = grid.contentItem.children
        for (let i = 0; i < children.length; ++i) {
            const c = children[i]
            // A cell draws its emoji in the glyph it holds.
            if (c.objectName !== "" && c.visible && c.width === 44 && c.height === 44
                    && c.children.length > 0 && c.children[0].text === c.objectName)
                drawn.push(c)
        }
        return drawn
    }

    TestCase {
        name: "Picker"
        when: windowShown

        function init() {
            chosen.clear()
            panel.search.text = ""
        }

        function test_quick_row_while_the_search_is_empty() {
            const quick = find(panel, "emoji-quick-row")
            verify(quick.visible)
            const cell = find(quick, "\u{1F389}")
            const grid = find(panel, "emoji-grid")
            tryVerify(() => grid.y >= quick.y + quick.height)
            mouseClick(cell)
            compare(chosen.count, 1)
            compare(chosen.signalArguments[0][0], "\u{1F389}")
            panel.search.text = "::"
            verify(!quick.visible)
            verify(find(panel, "emoji-grid").visible)
        }

        function test_the_grid_builds_only_its_visible_rows() {
            const grid = find(panel, "emoji-grid")
            compare(grid.count, 1898)
            verify(grid.contentItem.children.length < 200)
            // 300 px of 44 px rows: at least six full rows of nine are drawn.
            tryVerify(() => cells(grid).length >= 9 * 6)
            const first = cells(grid)[0]
            compare(first.objectName, "\u{1F600}")
            mouseClick(first)
            compare(chosen.count, 1)
            compare(chosen.signalArguments[0][0], "\u{1F600}")
        }

        function test_the_dialog_draws_its_grid_cells() {
            const chooser = createTemporaryObject(pickerComponent, root)
            const spy = createTemporaryObject(signalSpy, root, { target: chooser, signalName: "chosen" })
            const dialog = createTemporaryObject(dialogComponent, root, { dialog: chooser })
            verify(dialog !== null)
            const grid = find(dialog, "emoji-grid")
            verify(grid.visible)
            compare(grid.count, 1898)
            tryVerify(() => cells(grid).length >= 9 * 6)
            const cell = find(grid, "\u{1F600}")
            verify(cell !== null)
            mouseClick(cell)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "\u{1F600}")
            // A search narrows the drawn cells to its matches.
            find(dialog, "emoji-picker").search.text = "tada"
            tryVerify(() => cells(grid).length === 1)
            compare(cells(grid)[0].objectName, "\u{1F389}")
        }

        function test_the_dialog_is_dismissed_by_escape_and_its_close_button() {
            const chooser = createTemporaryObject(pickerComponent, root)
            const spy = createTemporaryObject(signalSpy, root, { target: chooser, signalName: "dismissed" })
            const dialog = createTemporaryObject(dialogComponent, root, { dialog: chooser })
            compare(find(dialog, "dialog-card").children[0].children[0].text, "Add a reaction")
            mouseClick(find(dialog, "dialog-close"))
            compare(spy.count, 1)
            keyClick(Qt.Key_Escape)  // the frame took the keyboard when it opened
            compare(spy.count, 2)
        }

        function test_enter_chooses_the_first_match_or_nothing() {
            panel.search.forceActiveFocus()
            panel.search.text = "tada"
            keyClick(Qt.Key_Return)
            compare(chosen.count, 1)
            compare(chosen.signalArguments[0][0], "\u{1F389}")
            panel.search.text = "no emoji is called this"
            verify(find(panel, "emoji-no-match").visible)
            verify(!find(panel, "emoji-quick-row").visible)
            keyClick(Qt.Key_Return)
            compare(chosen.count, 1)
        }
    }
}
