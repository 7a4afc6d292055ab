import QtQuick
import QtTest
import Dwen

// The pane, the thread panel and the layout, by element ids, over a stand-in workspace.
Item {
    id: root
    width: 1100
    height: 700

    QtObject {
        id: fake
        property string serverName: "North"
        property bool live: true
        property real openConversation: 10
        property string openTitle: "general"
        property string openKindIcon: "hash"
        property int membersCount: 4
        property bool showSecurity: false
        property bool keysChanged: false
        property bool trustBanner: false
        property string trustBannerText: ""
        property bool trustBannerChanged: false
        property var openList: messages
        property bool threadOpen: false
        property var threadList: replies
        property string threadTitle: "general"
        property bool threadFollowing: false
        property string error: ""
        property var failedSends: []
        property int meMenu: MeMenu.Closed
        property int listView: -1
        property var dialog: null
        property url dialogView
        property string composerPlaceholder: "Message #general"
        property string threadComposerPlaceholder: "Reply…"
        signal focusComposer(int slot)
        signal focusMeMenu()

        property var calls: []
        function record(name) { calls = calls.concat([name]) }
        function openMembers() { record("members") }
        function openSecurityCode() { record("security") }
        function trustBannerClicked() { record("banner") }
        function dismissTrustBanner() { record("dismiss"); trustBanner = false }
        function dismissError() { record("dismissError"); error = "" }
        function openListView(kind) { record("list " + kind) }
        function openConversation(id) { record("open " + id) }
        function toggleFollow() { record("follow"); threadFollowing = !threadFollowing }
        function closeThread() { record("closeThread"); threadOpen = false }
        function retryThread() { record("retryThread") }
        function restoreFailedSend(id) { record("restore " + id) }
        function closeMeMenu() { record("closeMeMenu"); meMenu = MeMenu.Closed }
        // The corner radius the workspace decides, and the window state it was asked with.
        property int radius: 11
        property var windowState: []
        function cornerRadiusFor(clientSide, maximized, fullScreen) {
            windowState = [clientSide, maximized, fullScreen]
            return radius
        }
    }

    ListModel {
        id: messages
        ListElement { messageId: 1; bodyKind: "rich"; text: "first"; userId: 2 }
        ListElement { messageId: 2; bodyKind: "deleted"; text: ""; userId: 2 }
    }
    ListModel { id: replies }

    // A plain row for each entry of the list models above: the message rows read a workspace's
    // rows, which this one has none of.
    Component {
        id: plainRow
        Item {
            required property var model
            width: ListView.view ? ListView.view.width : 0
            height: 24
            objectName: Ui.dynamicId("message", model.messageId)
        }
    }

    WorkspaceView {
        id: view
        anchors.fill: parent
        workspace: fake
        rowDelegate: plainRow
    }

    TestCase {
        name: "Pane"
        when: windowShown

        // The stand-in has what it stands in for as a Workspace has it.
        function test_the_stand_in_is_a_workspace_as_the_views_use_it() {
            compare(appFixtures.standInDrift(fake, "Workspace",
                                             ["calls", "record", "radius", "windowState"]), [])
        }

        function find(name) { return findChild(view, name) }
        // A part made when it first shows is not there before: hidden either way.
        function shows(name) {
            const item = find(name)
            return item !== null && item.visible
        }
        function clickItem(name) {
            const item = find(name)
            verify(item !== null, name + " exists")
            verify(item.visible, name + " is visible")
            waitForRendering(view)
            tryVerify(() => item.width > 0 && item.height > 0, 1000, name + " is laid out")
            mouseClick(item)
        }


        function init() {
            fake.calls = []
            fake.showSecurity = false
            fake.trustBanner = false
            fake.threadOpen = false
            fake.error = ""
            fake.membersCount = 4
            fake.failedSends = []
            fake.meMenu = MeMenu.Closed
            fake.radius = 11
            fake.openTitle = "general"
            fake.openConversation = 10
            root.width = 1100
        }

        // In the smallest window (720 px less the 72 px server rail) the name stays readable:
        // the buttons right of it give way, the bookmark first, and come back with the room.
        function test_the_name_keeps_its_room_in_the_smallest_window() {
            fake.openTitle = "engineering"
            fake.showSecurity = true
            root.width = 648
            const title = find("pane-title")
            tryVerify(() => !title.truncated && title.width >= title.implicitWidth, 1000,
                      "the name is whole: " + title.width + " of " + title.implicitWidth)
            verify(!find("pins").visible)
            verify(find("search").visible)
            root.width = 1100
            tryVerify(() => find("pins").visible && find("members").visible && shows("security"))
        }

        function test_header() {
            compare(find("pane-title").text, "general")
            verify(find("pane-kind-icon").visible)
            compare(find("members-count").text, "4")
            verify(!shows("security"))
            clickItem("members")
            clickItem("search")
            compare(fake.calls, ["members", "list " + ListKind.Search])
            fake.membersCount = -1
            verify(!find("members").visible)
        }

        // The header's tips show under the pointer, also where the button takes the hover.
        function test_header_tooltips_and_the_search_buttons_hover() {
            fake.showSecurity = true
            waitForRendering(view)
            for (const [button, tipName, text] of [["security", "security-tip", "Security code"],
                                                   ["pins", "pins-tip", "Not in the desktop app yet"]]) {
                const item = find(button)
                const tip = find(tipName)
                verify(tip !== null, tipName)
                compare(tip.text, text)
                mouseMove(view, 5, 300)
                tryVerify(() => item.width > 0)
                mouseMove(item, item.width / 2, item.height / 2)
                tryVerify(() => tip.shown, 3000, button + ": its tip shows")
                mouseMove(view, 5, 300)
                tryVerify(() => !tip.shown, 3000, button + ": its tip goes")
            }
            const search = find("search")
            compare(search.color, Qt.rgba(0, 0, 0, 0))
            mouseMove(search, search.width / 2, search.height / 2)
            tryCompare(search, "color", Theme.hover_bg)
            mouseMove(view, 5, 300)
            tryCompare(search, "color", Qt.rgba(0, 0, 0, 0))
        }

        function test_security_and_changed_banner() {
            fake.showSecurity = true
            fake.keysChanged = true
            fake.trustBanner = true
            fake.trustBannerChanged = true
            fake.trustBannerText = "Alan's keys changed in a way that is not expected. Check your security code with them."
            compare(find("security").icon, "alert")
            compare(find("trust-banner-text").text, fake.trustBannerText)
            verify(!find("trust-dismiss").visible, "no dismiss for changed keys")
            clickItem("trust-banner")
            clickItem("security")
            compare(fake.calls, ["banner", "security"])
        }

        function test_renewed_banner_dismiss() {
            fake.showSecurity = true
            fake.keysChanged = false
            fake.trustBanner = true
            fake.trustBannerChanged = false
            fake.trustBannerText = "Alan's security code changed, usually because their password was reset."
            compare(find("security").icon, "shield")
            clickItem("trust-dismiss")
            compare(fake.calls, ["dismiss"], "the dismiss click does not reach the banner")
            verify(!shows("trust-banner"))
        }

        function test_error_line() {
            verify(!shows("error"))
            fake.error = "Could not send"
            clickItem("error")
            compare(fake.calls, ["dismissError"])
            verify(!find("error").visible)
        }

        function test_failed_send_restore() {
            fake.failedSends = [{ id: 7, text: "draft", fileCount: 0, thread: false }]
            tryVerify(() => find("restore-send-7") !== null)
            clickItem("restore-send-7")
            compare(fake.calls, ["restore 7"])
        }

        function test_messages_listed() {
            const list = find("pane-messages-list")
            verify(list !== null)
            compare(list.count, 2)
            tryVerify(() => find("message-1") !== null)
        }

        function test_thread_panel() {
            verify(!find("thread-panel").visible)
            fake.threadOpen = true
            verify(find("thread-panel").visible)
            compare(find("thread-heading").text, "Thread")
            compare(find("thread-title").text, "general")
            compare(find("thread-follow-label").text, "Follow")
            // The subtitle and the follow label are 12.5 px high on any screen: a point size
            // worked out from the screen's dots per inch, as Qt turns it back into pixels.
            for (const id of ["thread-title", "thread-follow-label"]) {
                const font = find(id).font
                fuzzyCompare(font.pointSize * Screen.logicalPixelDensity * 25.4 / 72, 12.5, 0.01, id)
            }
            clickItem("thread-follow")
            compare(find("thread-follow-label").text, "Following")
            clickItem("thread-close")
            compare(fake.calls, ["follow", "closeThread"])
            verify(!find("thread-panel").visible)
        }

        function test_list_view_hides_thread() {
            fake.threadOpen = true
            fake.listView = 5
            verify(!find("thread-panel").visible)
            fake.listView = -1
            verify(find("thread-panel").visible)
        }

        function test_me_menu_backdrop() {
            verify(!shows("me-menu-backdrop"))
            fake.meMenu = MeMenu.Open
            verify(find("me-menu-backdrop").visible)
            mouseClick(find("me-menu"))
            compare(fake.meMenu, MeMenu.Open, "a press inside the panel keeps it open")
            mouseClick(view, view.width - 10, 10)
            compare(fake.calls, ["closeMeMenu"])
            compare(fake.meMenu, MeMenu.Closed)
        }

        function test_corner_radius_follows_the_window() {
            compare(fake.windowState.length, 3, "asked with the window's state")
            compare(fake.windowState[1], false, "the test window is not maximized")
            compare(find("pane-fill").radius, 11)
            compare(find("header-bar-fill").radius, 11)
            fake.threadOpen = true
            compare(find("pane-fill").radius, 0, "the thread panel is the right-most column")
            compare(find("thread-panel-fill").radius, 11)
            fake.radius = 0
            compare(find("thread-panel-fill").radius, 0)
        }
    }
}
