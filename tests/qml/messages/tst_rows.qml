import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 700
    height: 800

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
        property var retried: []
        function retryKeys(c) { retried.push(c) }
    }

    MessageRow {
        id: row
        y: 40
        width: 660
        rows: rowsStub
        opener: opener
        row: appFixtures.messageRow({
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
        row: appFixtures.messageRow({ id: 43, grouped: true, clock: "3:08 PM", bodyKind: "text", plainText: "*not bold*",
                actions: [], reactions: [], files: [] })
    }

    MessageRow {
        id: withFile
        y: 200
        width: 660
        rows: rowsStub
        row: appFixtures.messageRow({ id: 45, grouped: true, clock: "3:09 PM", bodyKind: "text", plainText: "",
                actions: [], reactions: [],
                files: [{ id: 9, name: "notes.txt", picture: false, icon: "file", size: "2 KB",
                          tooltip: "Save notes.txt to Downloads" }] })
    }

    // A message whose sender's keys could not be read, and one whose key is not shared yet.
    MessageRow {
        id: unreadable
        y: 500
        width: 660
        rows: rowsStub
        row: appFixtures.messageRow({ id: 46, conversationId: 7, grouped: true, clock: "3:11 PM", bodyKind: "notice",
                notice: "The sender's keys could not be read.", canRetry: true,
                actions: [], reactions: [], files: [] })
    }
    MessageRow {
        id: pending
        y: 560
        width: 660
        rows: rowsStub
        row: appFixtures.messageRow({ id: 47, conversationId: 7, grouped: true, clock: "3:12 PM", bodyKind: "notice",
                notice: "This message will appear when another member's app is online to share its key.",
                canRetry: false, actions: [], reactions: [], files: [] })
    }

    // A row made for one test, standing below the others.
    Component {
        id: freshRow
        MessageRow {
            y: 640
            width: 660
            rows: rowsStub
            opener: opener
        }
    }
    // What a fresh row shows: a message with none of the parts a row seldom has.
    function plainFields() {
        return {
            id: 60, conversationId: 7, grouped: false, clock: "3:20 PM", authorName: "Ada",
            authorSeed: 1, author: { display_name: "Ada" }, bodyKind: "rich", me: false,
            blocks: RichBodies.blocks(60, "plain words", false),
            files: [], reactions: [], edited: false, tint: false, threadSummary: false,
            actions: [{ id: "Delete-60", icon: "delete", tooltip: "Delete", action: 3 }]
        }
    }

    // A system line in a narrow list, with a long topic.
    MessageEntry {
        id: systemEntry
        y: 640
        width: 400
        row: appFixtures.messageRow({ id: 50, system: true, systemBefore: "", systemName: "Ada",
                systemAfter: "set the topic: the quarterly planning notes, the launch checklist "
                             + "and everything else the team needs to read before Monday",
                clock: "3:10 PM" })
    }

    // The line of an event the client does not know: a fixed text, no name before it.
    MessageEntry {
        id: unknownEvent
        y: 720
        width: 400
        row: appFixtures.messageRow({ id: 51, system: true, systemBefore: "", systemName: "",
                systemAfter: "Something changed in this conversation.", clock: "3:11 PM" })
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

        function barShown(item, name) {
            const bar = find(item, name)
            return bar !== null && bar.visible
        }

        // The bar's shadows and buttons are made when it first shows, and stay.
        function test_hover_actions_show_while_the_row_is_hovered() {
            mouseMove(root, 5, 5)
            tryVerify(() => !barShown(row, "hover-bar-42"))
            mouseMove(row, 100, 20)
            tryVerify(() => barShown(row, "hover-bar-42"))
            const bar = find(row, "hover-bar-42")
            for (const id of ["hover-bar-shadow-wide", "hover-bar-shadow-close"]) {
                const shadow = find(bar, id)
                verify(shadow !== null, id + " is made with the bar")
                verify(shadow.width === bar.width && shadow.height === bar.height,
                       id + " lies under the bar: " + shadow.width + "×" + shadow.height)
            }
            const remove = find(bar, "Delete-42")
            verify(remove !== null)
            mouseClick(remove)
            compare(rowsStub.actions, [[3, 42]])
        }

        // The buttons of the hover bar take the hover; their tips show all the same.
        function test_hover_bar_buttons_show_their_tooltips() {
            mouseMove(row, 100, 20)
            tryVerify(() => barShown(row, "hover-bar-42"))
            const bar = find(row, "hover-bar-42")
            for (const [id, text] of [["Reply in thread-42", "Reply in thread"], ["Delete-42", "Delete"]]) {
                const button = find(bar, id)
                const tip = find(button, id + "-tip")
                verify(tip !== null, id + " has a tip")
                compare(tip.text, text)
                // The bar takes its width from its buttons at the next polish: pointed at after.
                for (let at = button; at; at = at.parent)
                    waitForItemPolished(at)
                mouseMove(button, 15, 15)
                tryVerify(() => tip.shown, 3000, id + ": the tip shows under the pointer")
                mouseMove(root, 5, 5)
                tryVerify(() => !tip.shown, 3000, id + ": the tip goes with the pointer")
                mouseMove(row, 100, 20)
                tryVerify(() => bar.visible)
            }
        }

        function test_a_file_card_shows_its_tooltip() {
            const card = find(withFile, "file-9")
            verify(card !== null)
            const tip = find(card, "file-9-tip")
            compare(tip.text, "Save notes.txt to Downloads")
            mouseMove(root, 5, 5)
            mouseMove(card, 100, 20)
            tryVerify(() => tip.shown, 3000, "the tip shows under the pointer")
            tryVerify(() => card.color === Theme.hover_bg)
            mouseMove(root, 5, 5)
            tryVerify(() => !tip.shown)
        }

        // A row holds none of the parts it does not show: each is made the first time it shows,
        // where it would have stood, and kept (files and chips go with their list, as they
        // always did); hidden again, it takes no room.
        function test_a_row_makes_a_part_when_it_first_shows_data() {
            return [
                { tag: "trust mark", part: "trust-mark-60", kept: true,
                  with: { trustMark: "Ada's keys changed.", trustMarkChanged: true } },
                { tag: "notice and try again", part: "retry-keys-60", kept: true,
                  with: { bodyKind: "notice", notice: "The sender's keys could not be read.", canRetry: true } },
                { tag: "file", part: "file-9", kept: false,
                  with: { files: [{ id: 9, name: "notes.txt", picture: false, icon: "file", size: "2 KB",
                                    tooltip: "Save notes.txt to Downloads" }] } },
                { tag: "reaction", part: "reaction-60-0", kept: false,
                  with: { reactions: [{ id: "reaction-60-0", emoji: "👍", count: 2, mine: false,
                                        asText: false, tooltip: "Ana and Bruno" }] } },
                { tag: "thread summary", part: "thread-60", kept: true,
                  with: { threadSummary: true, replyCount: "2 replies", lastReply: "Last reply today",
                          repliers: [] } },
            ]
        }

        function test_a_row_makes_a_part_when_it_first_shows(data) {
            mouseMove(root, 5, 5)
            const plain = root.plainFields()
            const made = createTemporaryObject(freshRow, root, { row: appFixtures.messageRow(plain) })
            verify(made !== null)
            const header = find(made, "author-60").parent
            waitForItemPolished(header)
            const body = find(made, "m60-0")
            for (let at = body; at; at = at.parent)
                waitForItemPolished(at)
            const height = made.height
            const headerWidth = header.implicitWidth
            for (const id of ["trust-mark-60", "notice-60", "retry-keys-60", "thread-60", "hover-bar-60"])
                compare(find(made, id), null, id + " is not made while it does not show")

            made.row = appFixtures.messageRow(Object.assign(plain, data.with))
            const part = find(made, data.part)
            verify(part !== null && part.visible, data.part + " is made when it shows")
            for (let at = part; at; at = at.parent)
                waitForItemPolished(at)
            verify(part.width > 0 && part.height > 0, data.part + " is laid out")
            const inRow = part.mapToItem(made, 0, 0)
            verify(inRow.x >= 66 && inRow.x + part.width <= made.width - 20,
                   data.part + " stands in the row's column, at " + inRow.x)

            const column = find(made, "edited-60").parent
            made.row = appFixtures.messageRow(root.plainFields())
            if (data.kept) {
                compare(find(made, data.part), part, data.part + " is kept")
                verify(!part.visible, data.part + " is hidden again")
            } else {
                compare(find(made, data.part), null, data.part + " goes with its list")
            }
            for (const at of [header, column, column.parent])
                waitForItemPolished(at)
            compare(made.height, height, "the row is as high as before")
            compare(header.implicitWidth, headerWidth, "the header is as wide as before")
        }

        // The hover bar is made when the row is first hovered, over the row: it moves nothing.
        function test_the_hover_bar_is_made_when_it_first_shows() {
            mouseMove(root, 5, 5)
            const made = createTemporaryObject(freshRow, root, { row: appFixtures.messageRow(root.plainFields()) })
            verify(made !== null)
            const body = find(made, "m60-0")
            for (let at = body; at; at = at.parent)
                waitForItemPolished(at)
            const height = made.height
            const bodyAt = body.mapToItem(made, 0, 0)
            compare(find(made, "hover-bar-60"), null, "no bar before the row is hovered")
            mouseMove(made, 100, 10)
            tryVerify(() => barShown(made, "hover-bar-60"))
            const bar = find(made, "hover-bar-60")
            verify(find(bar, "Delete-60") !== null, "with its buttons")
            compare(made.height, height)
            const bodyNow = body.mapToItem(made, 0, 0)
            compare([bodyNow.x, bodyNow.y], [bodyAt.x, bodyAt.y], "the body stays where it was")
            mouseMove(root, 5, 5)
            tryVerify(() => !bar.visible)
            compare(find(made, "hover-bar-60"), bar, "kept once made")
        }

        // A long topic wraps inside the list's width, and the clock stays inside it too.
        function test_a_system_line_wraps_within_the_list() {
            const line = find(systemEntry, "system-50")
            verify(line.visible)
            const after = find(systemEntry, "system-50-after")
            verify(after.lineCount > 1, "the topic wraps")
            for (let i = 0; i < line.children.length; ++i) {
                const piece = line.children[i]
                if (!piece.visible || piece.width === 0)
                    continue
                const right = piece.mapToItem(systemEntry, piece.width, 0).x
                verify(right <= systemEntry.width - 20 + 0.5,
                       "piece " + i + " ends at " + right + ", inside " + systemEntry.width)
            }
        }

        // "Try again" under a message whose sender's keys could not be read opens the
        // conversation's sealed messages once more; a key not shared yet has nothing to try.
        function test_unreadable_keys_offer_try_again() {
            compare(find(unreadable, "notice-46").text, "The sender's keys could not be read.")
            const again = find(unreadable, "retry-keys-46")
            verify(again !== null && again.visible)
            compare(again.label, "Try again")
            mouseClick(again)
            compare(rowsStub.retried, [7])
            const none = find(pending, "retry-keys-47")
            verify(none === null || !none.visible)
        }

        // Nothing stands in for a name: the text starts where the line does.
        function test_a_system_line_without_a_name_starts_with_its_text() {
            const name = find(unknownEvent, "system-51-name")
            verify(name !== null)
            verify(!name.visible)
            const after = find(unknownEvent, "system-51-after")
            compare(after.x, find(unknownEvent, "system-51").leftPadding)
            compare(find(systemEntry, "system-50-name").visible, true)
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
