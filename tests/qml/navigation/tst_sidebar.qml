import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 900
    height: 700

    Navigator { id: nav }
    Sidebar { id: sidebar; navigator: nav; height: root.height }
    // The menu's content over this navigator; the menu's panel and backdrop are the
    // workspace's, tested on the app view (app/tst_app_views.qml).
    MeMenuContent {
        id: menu
        navigator: nav
        visible: nav.meMenuState !== MeMenu.Closed
        x: 300
        y: 40
        width: 244
    }

    SignalSpy { id: newChannel; target: nav; signalName: "newChannelRequested" }
    SignalSpy { id: newMessage; target: nav; signalName: "newMessageRequested" }
    SignalSpy { id: opened; target: nav; signalName: "openConversationRequested" }
    SignalSpy { id: signOut; target: nav; signalName: "signOutRequested" }
    SignalSpy { id: requests; target: nav; signalName: "requestStarted" }
    SignalSpy { id: statusDialog; target: nav; signalName: "statusDialogRequested" }

    // The conversation rows of a section of the sidebar's list: 0 Channels, 1 Direct messages.
    function sectionRows(section) {
        const rows = []
        for (let i = 0; i < nav.sidebarRows.count; ++i) {
            const row = nav.sidebarRows.get(i)
            if (row.type === "conversation" && row.section === section)
                rows.push(row)
        }
        return rows
    }

    function snapshot(extra) {
        const state = {
            server_name: "Kestrel Works",
            me: { id: 1, handle: "ana", display_name: "Ana Lima", is_admin: false },
            users: [
                { id: 1, handle: "ana", display_name: "Ana Lima", is_active: true },
                { id: 2, handle: "bruno", display_name: "Bruno Sá", is_active: true }
            ],
            conversations: [
                { id: 10, kind: "channel", name: "general", unread: 3, mentions: 0,
                  membership: { role: "member" } },
                { id: 11, kind: "private", name: "plans", unread: 0, mentions: 4,
                  membership: { role: "member" } },
                { id: 12, kind: "dm", name: "", member_ids: [1, 2], unread: 0, mentions: 0,
                  membership: { role: "member" } }
            ],
            active: [2],
            live: true
        }
        for (const key in extra)
            state[key] = extra[key]
        return JSON.stringify(state)
    }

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

    TestCase {
        id: tc
        name: "Sidebar"
        when: windowShown

        function init() {
            compare(nav.loadSnapshot(snapshot({})), "")
            if (nav.meMenuState !== MeMenu.Closed)
                nav.closeMeMenu()
            nav.openRow(-1)
            newChannel.clear(); newMessage.clear(); opened.clear(); requests.clear()
        }

        function test_rows_and_badges() {
            compare(find("sidebar-server-name").text, "Kestrel Works")
            const general = find("conv-10")
            verify(general)
            compare(find("conv-10-title").font.weight, 700)   // unread
            verify(!find("conv-10-badge").visible)
            compare(find("conv-11-title").font.weight, 400)
            verify(find("conv-11-badge").visible)
            compare(find("conv-12-title").text, "Bruno Sá")
            // Nothing shown: nothing highlighted.
            compare(general.color, Qt.rgba(0, 0, 0, 0))
            compare(find("Threads").color, Qt.rgba(0, 0, 0, 0))
        }

        function test_header_tile_and_rows_that_follow_changes() {
            const tile = find("sidebar-server-icon")
            verify(tile.visible)
            compare(tile.name, "Kestrel Works")
            compare(tile.width, 28)
            verify(!tile.hasImage)   // a letter tile until the icon is fetched

            const general = find("conv-10")
            compare(nav.loadSnapshot(snapshot({ conversations: [
                { id: 10, kind: "channel", name: "general", unread: 0, mentions: 2,
                  membership: { role: "member" } },
                { id: 13, kind: "channel", name: "news", unread: 0, mentions: 0,
                  membership: { role: "member" } }
            ]})), "")
            compare(sectionRows(0).length, 2)
            compare(sectionRows(1).length, 0)
            compare(sectionRows(0)[1].elementId, "conv-13")
            tryVerify(() => find("conv-13"), 2000, "the new row is drawn at the list's next layout")
            // The row that stayed is the same item, drawn anew from its changed row.
            compare(find("conv-10"), general)
            compare(find("conv-10-title").font.weight, 400)
            verify(find("conv-10-badge").visible)
            compare(find("conv-10-badge").children[0].text, "2")
        }

        function test_highlighting_follows_what_is_shown() {
            click("Saved")
            compare(nav.listKind, ListKind.Saved)
            compare(find("Saved").color, Theme.selected_bg)
            compare(find("Threads").color, Qt.rgba(0, 0, 0, 0))

            click("conv-11")
            compare(opened.count, 1)
            compare(opened.signalArguments[0][0], 11)
            compare(nav.listKind, ListKind.None)
            compare(find("conv-11").color, Theme.selected_bg)
            compare(find("conv-11-title").font.weight, 600)
            verify(!find("conv-11-badge").visible)   // open: no badge
            compare(find("Saved").color, Qt.rgba(0, 0, 0, 0))

            // A list view over an open conversation: the nav row is selected, the row is not.
            click("People")
            compare(find("People").color, Theme.selected_bg)
            compare(find("conv-11").color, Qt.rgba(0, 0, 0, 0))
            verify(find("conv-11-badge").visible)
        }

        function test_section_add_buttons() {
            click("new-channel")
            compare(newChannel.count, 1)
            compare(newMessage.count, 0)
            click("new-dm")
            compare(newMessage.count, 1)
            click("new-message")
            compare(newMessage.count, 2)
        }

        function test_empty_sections_keep_their_headers() {
            compare(nav.loadSnapshot(snapshot({ conversations: [] })), "")
            verify(find("new-channel").visible)
            verify(find("new-dm").visible)
            compare(find("conv-10"), null)
        }

        // 300 channels and 50 direct conversations: about a screen of rows is made, also once
        // scrolled to the end; the rows that go leave no element id behind.
        function test_long_sections_make_only_what_shows() {
            const users = [{ id: 1, handle: "ana", display_name: "Ana Lima", is_active: true }]
            const conversations = []
            for (let i = 0; i < 300; ++i)
                conversations.push({ id: 1000 + i, kind: "channel", name: "c" + (1000 + i),
                                     unread: 0, mentions: 0, membership: { role: "member" } })
            for (let i = 0; i < 50; ++i) {
                users.push({ id: 10 + i, handle: "u" + i, display_name: "User " + (100 + i),
                             is_active: true })
                conversations.push({ id: 2000 + i, kind: "dm", name: "", member_ids: [1, 10 + i],
                                     unread: 0, mentions: 0, membership: { role: "member" } })
            }
            compare(nav.loadSnapshot(snapshot({ users: users, conversations: conversations })), "")
            const list = find("sidebar-scroll")
            waitForItemPolished(list)   // the rows are made at the list's layout
            const rows = /^conv-\d+$/
            const first = drawnRows(list, rows)
            verify(first > 0 && first <= 50, first + " rows made for 350 conversations")
            verify(find("conv-1000"))
            compare(find("conv-2049"), null)
            compare(find("new-dm"), null)   // the second section's header is far below

            // The list's height is known only as its rows are made: spin until the last shows.
            for (let i = 0; i < 500 && !(list.atYEnd && find("conv-2049")); ++i) {
                mouseWheel(list, list.width / 2, list.height / 2, 0, -2400)
                tryVerify(() => !list.moving, 5000)
                waitForItemPolished(list)
            }
            verify(list.atYEnd)
            const lastRow = nav.sidebarRows.get(nav.sidebarRows.count - 1).elementId
            verify(find(lastRow), "the last direct conversation shows at the end: " + lastRow)
            compare(find("conv-1000"), null)
            const last = drawnRows(list, rows)
            verify(last <= 50, last + " rows made at the end")
            click("conv-2049", 40, 10)
            compare(opened.count, 1)
            compare(opened.signalArguments[0][0], 2049)
            list.positionViewAtBeginning()
        }

        function test_sign_out() {
            click("sign-out")
            compare(signOut.count, 1)
        }

        function test_me_menu_transitions() {
            const me = find("me")
            verify(!menu.visible)
            click("me")
            compare(nav.meMenuState, MeMenu.Open)
            verify(menu.visible)
            compare(me.color, Theme.selected_bg)

            // The pause row twice: the choices open and close, the menu stays.
            click("me-pause")
            compare(nav.meMenuState, MeMenu.Choices)
            verify(find("pause-30"))
            verify(find("pause-morning"))
            compare(find("pause-resume"), null)
            click("me-pause")
            compare(nav.meMenuState, MeMenu.Open)

            // The me button toggles it, also from the choices.
            click("me")
            compare(nav.meMenuState, MeMenu.Closed)
            click("me")
            nav.togglePauseChoices(MeMenu.Open)
            compare(nav.meMenuState, MeMenu.Choices)
            click("me")
            compare(nav.meMenuState, MeMenu.Closed)
        }

        function test_menu_rows_close_and_request() {
            click("me")
            verify(!find("me-clear-status").visible)
            verify(!find("me-admin").visible)
            click("me-away")
            compare(nav.meMenuState, MeMenu.Closed)
            compare(requests.count, 1)
            compare(requests.signalArguments[0][0], "/api/v1/me/away")

            click("me")
            click("me-status")
            compare(nav.meMenuState, MeMenu.Closed)
            compare(statusDialog.count, 1)

            click("me")
            click("me-pause")
            click("pause-120")
            compare(nav.meMenuState, MeMenu.Closed)
            compare(requests.signalArguments[1][0], "/api/v1/me/dnd")
        }

        function test_menu_for_an_admin_with_a_status() {
            compare(nav.loadSnapshot(snapshot({
                me: { id: 1, handle: "ana", display_name: "Ana Lima", is_admin: true, away: true,
                      status: { emoji: "🌴", text: "" } } })), "")
            click("me")
            verify(find("me-clear-status").visible)
            verify(find("me-admin").visible)
            compare(find("me-menu-presence-text").text, "Away")
            verify(!find("me-menu-presence").active)
            verify(!find("me-presence").active)
            nav.closeMeMenu()
        }
    }
}
