import QtQuick
import QtQuick.Window
import QtTest
import Dwen

// The sidebar, its me menu and the server rail from the keyboard alone: Tab goes through the
// sidebar in reading order, the arrow keys walk the rail, Space and Return on a control do what
// its click does, and every control can be read by assistive technology (a rail entry as its
// server's name with its badge).
Item {
    id: root
    width: 900
    height: 700

    ServerRail { id: rail; height: parent.height }
    Navigator { id: nav }
    Sidebar { id: sidebar; x: 80; navigator: nav; height: root.height }
    MeMenuContent {
        id: menu
        navigator: nav
        visible: nav.meMenuState !== MeMenu.Closed
        x: 400
        y: 40
        width: 244
    }

    SignalSpy { id: newChannel; target: nav; signalName: "newChannelRequested" }
    SignalSpy { id: newMessage; target: nav; signalName: "newMessageRequested" }
    SignalSpy { id: opened; target: nav; signalName: "openConversationRequested" }
    SignalSpy { id: signOut; target: nav; signalName: "signOutRequested" }
    SignalSpy { id: requests; target: nav; signalName: "requestStarted" }
    SignalSpy { id: statusDialog; target: nav; signalName: "statusDialogRequested" }

    function snapshot() {
        return JSON.stringify({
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
        })
    }

    function focusedId() {
        for (let at = root.Window.activeFocusItem; at; at = at.parent) {
            if (at.objectName.length > 0)
                return at.objectName
        }
        return ""
    }

    // Everything the presses below can change.
    function outcome() {
        return JSON.stringify({
            menu: nav.meMenuState, newChannel: newChannel.count, newMessage: newMessage.count,
            opened: opened.count, signOut: signOut.count, requests: requests.count,
            status: statusDialog.count, conversation: nav.openConversation, list: nav.listKind,
            server: rail.app ? rail.app.activeIndex : null
        })
    }

    TestCase {
        id: tc
        name: "NavigationKeys"
        when: windowShown

        property var app: null

        function init() {
            compare(nav.loadSnapshot(root.snapshot()), "")
            if (nav.meMenuState !== MeMenu.Closed)
                nav.closeMeMenu()
            nav.openRow(-1)
            newChannel.clear(); newMessage.clear(); opened.clear(); signOut.clear()
            requests.clear(); statusDialog.clear()
            rail.app = null
            tryVerify(() => findChild(rail, "server-0") === null)
            app = appFixtures.app([
                { address: "https://chat.lakeside.org", name: "Lakeside", mentions: 3 },
                { address: "https://big.example", name: "Big" },
            ])
            rail.app = app
            tryVerify(() => app.entries.rowCount() === 2 && findChild(rail, "server-1") !== null)
            tryVerify(() => findChild(rail, "server-0-badge").visible)
            waitForRendering(root)
        }

        // Tab from the window's start until `id` holds the keyboard; false when it never does.
        function reach(id) {
            for (let i = 0; i < 40; ++i) {
                if (root.focusedId() === id)
                    return true
                keyClick(Qt.Key_Tab)
            }
            return root.focusedId() === id
        }

        function steps(count, modifiers) {
            const seen = []
            for (let i = 0; i < count; ++i) {
                keyClick(Qt.Key_Tab, modifiers)
                seen.push(root.focusedId())
            }
            return seen
        }

        function test_tab_reads_the_rail_then_the_sidebar() {
            verify(reach("server-0"))
            compare(steps(16, Qt.NoModifier),
                    ["server-1", "server-add", "app-settings", "new-message", "Threads",
                     "Activity", "Saved", "Channels", "People", "new-channel", "conv-10",
                     "conv-11", "new-dm", "conv-12", "me", "sign-out"])
        }

        function test_arrow_keys_walk_the_rail() {
            verify(reach("server-0"))
            keyClick(Qt.Key_Down)
            compare(root.focusedId(), "server-1")
            keyClick(Qt.Key_Down)
            compare(root.focusedId(), "server-add")
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            compare(root.focusedId(), "server-0")
            keyClick(Qt.Key_Up)
            compare(root.focusedId(), "server-0", "the first entry stays")
            // A popup is no child item: it is among its item's data.
            const tip = Array.from(findChild(rail, "server-0").data)
                .find(o => o.objectName === "server-0-tooltip")
            tryVerify(() => tip.visible, 5000, "the focused entry shows its name")
            mouseClick(rail, 36, 680)
            tryVerify(() => !tip.visible, 5000, "a press puts it away")
        }

        function test_the_me_menu_from_the_keyboard() {
            verify(reach("me"))
            keyClick(Qt.Key_Space)
            compare(nav.meMenuState, MeMenu.Open, "Space opens the menu")
            verify(reach("me-pause"))
            keyClick(Qt.Key_Return)
            compare(nav.meMenuState, MeMenu.Choices, "Return shows the pause choices")
            keyClick(Qt.Key_Tab)
            compare(root.focusedId(), "pause-30")
            keyClick(Qt.Key_Space)
            compare(nav.meMenuState, MeMenu.Closed)
            compare(requests.count, 1)
            compare(requests.signalArguments[0][0], "/api/v1/me/dnd")
        }

        function test_space_and_return_do_what_a_click_does_data() {
            return [
                { tag: "Return on a conversation", control: "conv-11", key: Qt.Key_Return },
                { tag: "Space on a list row", control: "Threads", key: Qt.Key_Space },
                { tag: "Return on the new channel button", control: "new-channel", key: Qt.Key_Return },
                { tag: "Space on the new message button", control: "new-message", key: Qt.Key_Space },
                { tag: "Enter on sign out", control: "sign-out", key: Qt.Key_Enter },
                { tag: "Return on the me button", control: "me", key: Qt.Key_Return },
                { tag: "Space on a server", control: "server-1", key: Qt.Key_Space },
            ]
        }

        function test_space_and_return_do_what_a_click_does(data) {
            const before = outcome()
            mouseClick(findChild(root, data.control))
            const afterClick = outcome()
            verify(afterClick !== before, "the click changes something: " + before)
            init()
            verify(reach(data.control), "Tab reaches " + data.control)
            compare(outcome(), before, "reaching it changes nothing")
            keyClick(data.key)
            compare(outcome(), afterClick)
        }

        function test_every_control_is_named() {
            compare(appFixtures.unusableControls(sidebar), [])
            compare(appFixtures.unusableControls(rail), [])
            nav.toggleMeMenu()
            compare(appFixtures.unusableControls(menu), [])
            nav.togglePauseChoices(MeMenu.Open)
            compare(appFixtures.unusableControls(menu), [])
            const entry = findChild(rail, "server-0")
            verify(entry.Accessible.name.indexOf("Lakeside") === 0, entry.Accessible.name)
            verify(entry.Accessible.name.endsWith(", 3"), entry.Accessible.name)
        }
    }
}
