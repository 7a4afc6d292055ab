import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 900
    height: 700

    Navigator { id: nav }
    ListsView { id: view; navigator: nav; anchors.fill: parent }

    SignalSpy { id: requests; target: nav; signalName: "requestStarted" }
    SignalSpy { id: opened; target: nav; signalName: "openConversationRequested" }
    SignalSpy { id: newChannel; target: nav; signalName: "newChannelRequested" }

    function find(id) { return tc.findChild(root, id) }
    // Rows are laid out at the next polish: wait for it on the row and everything around it
    // before pressing where the row is.
    function settled(item) {
        for (let p = item; p; p = p.parent)
            tc.waitForItemPolished(p)
        return item
    }
    function click(id, x, y) {
        const item = find(id)
        tc.verify(item, "no element " + id)
        tc.mouseClick(settled(item), x, y)
    }

    function snapshot(extra) {
        const state = {
            me: { id: 1, handle: "ana", display_name: "Ana Lima" },
            users: [
                { id: 1, handle: "ana", display_name: "Ana Lima", is_active: true },
                { id: 2, handle: "bruno", display_name: "Bruno", title: "Designer", is_active: true },
                { id: 3, handle: "gone", display_name: "Old", is_active: false }
            ],
            directory: [
                { id: 7, kind: "channel", name: "General", purpose: "News", member_count: 1,
                  membership: { role: "member" } },
                { id: 8, kind: "private", name: "plans", member_count: 2 }
            ]
        }
        for (const key in extra)
            state[key] = extra[key]
        return JSON.stringify(state)
    }

    // The drawn rows under `item` whose element id matches `pattern`.
    function drawnRows(item, pattern) {
        let n = 0
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.visible && pattern.test(child.objectName))
                ++n
            n += drawnRows(child, pattern)
        }
        return n
    }
    // Every delegate the list holds, shown or put aside for reuse.
    function madeRows(list) {
        let n = 0
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            if (list.contentItem.children[i].pooled !== undefined)
                ++n
        }
        return n
    }
    // Spins the wheel over the list until its end shows.
    function scrollToEnd(list) {
        for (let i = 0; i < 500 && !list.atYEnd; ++i) {
            tc.mouseWheel(list, list.width / 2, list.height / 2, 0, -2400)
            tc.tryVerify(() => !list.moving, 5000)
        }
        tc.verify(list.atYEnd, "the list scrolls to its end")
    }

    TestCase {
        id: tc
        name: "ListsView"
        when: windowShown

        function init() {
            compare(nav.loadSnapshot(snapshot({})), "")
            requests.clear(); opened.clear()
        }

        function test_body_text_per_state() {
            nav.openList(ListKind.Threads)
            compare(find("view-title").text, "Threads")
            compare(find("view-status").text, "Loading…")
            compare(find("view-search").placeholderText, "Search threads")

            nav.openSearch()
            compare(find("view-search").text, "")
            verify(find("view-status").text.startsWith("Type what to find and press Enter."))
            verify(find("view-search").activeFocus, "opening a list focuses its search box")
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)     // blank: nothing is sent
            verify(find("view-status").text.startsWith("Type what to find"))
            keyClick(Qt.Key_N)
            keyClick(Qt.Key_Return)
            compare(nav.searchText, " n")
            compare(find("view-status").text, "Loading…")

            nav.openList(ListKind.People)
            compare(find("view-search").text, "")   // opening empties the box
            verify(!find("view-new-channel").visible)
            nav.openList(ListKind.Channels)
            verify(find("view-new-channel").visible)
            click("view-new-channel")
            compare(newChannel.count, 1)
        }

        function test_people_filter_and_own_card() {
            nav.openList(ListKind.People)
            verify(find("person-1"))
            verify(find("person-2"))
            compare(find("person-3"), null)   // not active
            click("person-1")      // the own card does nothing
            compare(requests.count, 0)
            click("person-2")
            compare(requests.count, 1)
            compare(requests.signalArguments[0][0], "/api/v1/dms")

            verify(find("view-search").activeFocus, "the clicks left the keyboard in the box")
            keyClick(Qt.Key_At)
            keyClick(Qt.Key_D); keyClick(Qt.Key_E); keyClick(Qt.Key_S)
            compare(nav.people.count, 1)
            compare(nav.people.get(0).id, 2)
            keyClick(Qt.Key_X)
            compare(nav.people.count, 0)
            compare(find("view-status").text, "No one matches.")
        }

        function test_one_click_on_join_sends_one_request() {
            nav.openList(ListKind.Channels)
            verify(find("channel-7"))
            compare(find("join-7").visible, false)
            const join = find("join-8")
            verify(join.visible)
            click("join-8")
            compare(requests.count, 1)
            compare(requests.signalArguments[0][0], "/api/v1/conversations/8/join")
            // The joined row opens its channel without a request.
            click("channel-7", 40, 10)
            compare(requests.count, 1)
            compare(opened.count, 1)
            compare(opened.signalArguments[0][0], 7)
        }

        // Hundreds of entries: only about a screen of them is made, also once scrolled to the end.
        function test_long_lists_make_only_what_shows_data() {
            const many = []
            const channels = []
            for (let i = 0; i < 200; ++i) {
                many.push({ id: 100 + i, handle: "p" + i, display_name: "Person " + (1000 + i),
                            is_active: true })
                channels.push({ id: 100 + i, kind: "channel", name: "channel " + (1000 + i),
                                member_count: 3 })
            }
            return [
                { tag: "people", kind: ListKind.People, state: { users: many }, pattern: /^person-\d+$/,
                  last: "person-299", bound: 60, made: 30 },
                { tag: "directory", kind: ListKind.Channels, state: { directory: channels },
                  pattern: /^channel-\d+$/, last: "channel-299", bound: 40, made: 40 },
            ]
        }
        function test_long_lists_make_only_what_shows(data) {
            compare(nav.loadSnapshot(snapshot(data.state)), "")
            nav.openList(data.kind)
            const list = find("view-list")
            verify(list)
            tryVerify(() => drawnRows(list, data.pattern) > 0)
            const first = drawnRows(list, data.pattern)
            verify(first <= data.bound, first + " rows made for a list of 200")
            // Nor were more made and put aside before the first frame: a list that measured
            // its rows smaller than they are at first made rows for all that would fit.
            const made = madeRows(list)
            verify(made <= data.made, made + " rows made in all for a list of 200")
            compare(find(data.last), null)
            scrollToEnd(list)
            verify(find(data.last), "the last row shows at the end")
            const last = drawnRows(list, data.pattern)
            verify(last <= data.bound, last + " rows made at the end of a list of 200")
            list.positionViewAtBeginning()
        }

        function test_directory_filter() {
            nav.openList(ListKind.Channels)
            nav.searchText = "#gen"
            compare(nav.directory.count, 1)
            nav.searchText = "news"
            compare(nav.directory.count, 1)
            nav.searchText = "zzz"
            compare(nav.directory.count, 0)
            compare(find("view-status").text, "No channels match.")
        }
    }
}
