import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 600
    height: 600

    EmojiPicker { id: picker }
    EmojiPickerPanel { id: panel; picker: picker }
    SignalSpy { id: chosen; target: picker; signalName: "chosen" }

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
