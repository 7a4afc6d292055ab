import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 700
    height: 600

    QtObject {
        id: opener
        property var opened: []
        function open(target) { opened.push(target); return true }
    }
    QtObject {
        id: rowsStub
        property var actions: []
        function runAction(action, id) { actions.push([action, id]) }
        function openFile(m, f, reveal) {}
        function toggleReaction(m, e, add) {}
        function openThread(c, m) {}
    }

    MessageRow {
        id: row
        y: 40
        width: 660
        rows: rowsStub
        opener: opener
        row: ({
            id: 42, conversationId: 7, grouped: false, clock: "3:07 PM", authorName: "Ada",
            authorSeed: 1, author: { display_name: "Ada" }, bodyKind: "rich", me: false,
            blocks: RichBodies.blocks(42, "see https://a.example and https://b.example", false),
            files: [], reactions: [], edited: false, tint: false, threadSummary: false,
            actions: [{ id: "Reply in thread-42", icon: "thread", tooltip: "Reply in thread", action: 0 },
                      { id: "Delete-42", icon: "delete", tooltip: "Delete", action: 3 }]
        })
    }

    MessageRow {
        id: grouped
        y: 300
        width: 660
        row: ({ id: 43, grouped: true, clock: "3:08 PM", bodyKind: "text", plainText: "*not bold*",
                actions: [], reactions: [], files: [] })
    }

    RichBody {
        id: mixed
        y: 420
        width: 660
        opener: opener
        blocks: RichBodies.blocks(44, "said\n> one\n> two\n```\nx <b>\n```", false)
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

    TestCase {
        name: "Rows"
        when: windowShown

        function test_a_link_opens_only_for_a_press_and_release_in_it() {
            const line = find(row, "m42-0")
            verify(line !== null)
            compare(line.text, "see https://a.example and https://b.example")
            const first = line.positionToRectangle(6)
            const second = line.positionToRectangle(28)
            const space = line.positionToRectangle(22)
            // Pressed in the first link, released in the second: nothing.
            mousePress(line, first.x + 1, first.y + first.height / 2)
            mouseRelease(line, second.x + 1, second.y + second.height / 2)
            compare(opener.opened.length, 0)
            // Between the links: nothing.
            mouseClick(line, space.x + 1, space.y + space.height / 2)
            compare(opener.opened.length, 0)
            mouseClick(line, second.x + 1, second.y + second.height / 2)
            compare(opener.opened, ["https://b.example"])
        }

        function test_each_kind_of_block_is_drawn_under_its_id() {
            compare(find(mixed, "m44-0").text, "said")
            compare(find(mixed, "m44-1000").text, "one")
            compare(find(mixed, "m44-1001").text, "two")
            const code = find(mixed, "m44-2")
            verify(code !== null)
            compare(code.children[0].text, "x <b>")
        }

        function test_hover_actions_show_while_the_row_is_hovered() {
            const bar = find(row, "hover-bar-42")
            mouseMove(root, 5, 5)
            tryVerify(() => !bar.visible)
            mouseMove(row, 100, 20)
            tryVerify(() => bar.visible)
            const remove = find(bar, "Delete-42")
            verify(remove !== null)
            mouseClick(remove)
            compare(rowsStub.actions, [[3, 42]])
        }

        function test_a_grouped_row_shows_its_time_only_under_the_pointer() {
            const gutter = find(grouped, "gutter-43")
            verify(gutter.visible)
            compare(find(grouped, "author-43").parent.visible, false)
            mouseMove(root, 5, 5)
            tryVerify(() => gutter.color.a === 0)
            mouseMove(grouped, 100, 10)
            tryVerify(() => gutter.color.a > 0)
        }
    }
}
