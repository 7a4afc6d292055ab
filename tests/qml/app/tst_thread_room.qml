import QtQuick
import QtTest
import Dwen

// The workspace in small windows: a thread opened from a message's reply summary never squeezes
// the pane under its header and composer, nothing overlaps the sidebar or runs out of the
// window, and closing the thread brings the pane back whole.
Item {
    id: root
    width: 1280
    height: 800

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
        property var threadOpenedAt: null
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


    // Stands in for the WorkspaceMessages: opening the thread is recorded.
    QtObject {
        id: builder
        function openFile(m, f, reveal) {}
        function toggleReaction(m, e, add) {}
        function runAction(action, id) {}
        function openThread(c, m) { fake.threadOpenedAt = m; fake.threadOpen = true }
    }
    Component {
        id: rowDelegate
        WorkspaceMessageRow { messages: builder }
    }

    ListModel {
        id: messages
        Component.onCompleted: append({ messageId: 1, messageRow: appFixtures.messageRow({
            id: 100, conversationId: 10, grouped: false, clock: "3:07 PM", authorName: "Ada",
            authorSeed: 1, author: { display_name: "Ada" }, bodyKind: "text",
            plainText: "message 0", threadSummary: true, replyCount: "2 replies" }) })
    }
    ListModel { id: replies }

    // The window: the server rail's 72 px, then the workspace.
    Item {
        id: rail
        objectName: "rail-stand-in"
        width: 72
        height: root.height
    }
    WorkspaceView {
        id: view
        x: rail.width
        width: root.width - rail.width
        height: root.height
        workspace: fake
        rowDelegate: rowDelegate
    }

    TestCase {
        name: "ThreadRoom"
        when: windowShown

        // The stand-ins have what they stand in for as a Workspace and its WorkspaceMessages have
        // it.
        function test_the_stand_ins_are_as_the_views_use_them() {
            compare(appFixtures.standInDrift(fake, "Workspace",
                                             ["calls", "record", "radius", "windowState",
                                              "threadOpenedAt"]), [])
            compare(appFixtures.standInDrift(builder, "WorkspaceMessages"), [])
        }

        function find(name) { return findChild(view, name) }
        function shown(item) {
            for (let at = item; at !== null; at = at.parent)
                if (!at.visible)
                    return false
            return item !== null && item.width > 0 && item.height > 0
        }
        function box(item) {
            const at = item.mapToItem(root, 0, 0)
            return { x: at.x, y: at.y, right: at.x + item.width, bottom: at.y + item.height }
        }
        function settle() {
            waitForRendering(view)
            for (const id of ["sidebar-slot", "pane", "thread-panel"])
                waitForItemPolished(find(id))
        }
        // The item lies whole inside the column and the window.
        function inside(id, column, label) {
            const item = box(find(id))
            verify(shown(find(id)), label + ": " + id + " shows")
            verify(item.x >= column.x && item.right <= column.right + 0.5,
                   label + ": " + id + " " + item.x + "…" + item.right + " lies in its column "
                   + column.x + "…" + column.right)
            verify(item.y >= 0 && item.bottom <= root.height + 0.5,
                   label + ": " + id + " " + item.y + "…" + item.bottom + " lies in the window")
        }
        // The pane, when shown, is wide enough for its header and composer, and whole.
        function checkPane(label) {
            const pane = box(find("pane"))
            const sidebar = box(find("sidebar-slot"))
            verify(pane.x >= sidebar.right - 0.5, label + ": the pane starts right of the sidebar")
            verify(pane.right - pane.x >= 360,
                   label + ": the pane is " + (pane.right - pane.x) + " px wide")
            for (const id of ["pane-title", "members", "search", "composer-box"])
                inside(id, pane, label)
        }

        function init() {
            fake.threadOpen = false
            fake.threadOpenedAt = null
            fake.listView = -1
        }

        function test_thread_in_a_small_window_data() {
            return [
                { tag: "smallest window", width: 720, height: 480, beside: false },
                { tag: "800 x 600", width: 800, height: 600, beside: false },
                { tag: "1100 x 700", width: 1100, height: 700, beside: true, narrowed: true },
                { tag: "default window", width: 1280, height: 800, beside: true, narrowed: false },
            ]
        }
        function test_thread_in_a_small_window(data) {
            root.width = data.width
            root.height = data.height
            settle()
            checkPane(data.tag + ", no thread")

            // The person clicks the message's reply summary.
            const summary = find("thread-100")
            tryVerify(() => shown(summary), 2000, "the reply summary shows")
            mouseClick(summary)
            compare(fake.threadOpenedAt, 100)
            tryVerify(() => shown(find("thread-panel")), 2000)
            settle()

            const sidebar = box(find("sidebar-slot"))
            compare(sidebar.right - sidebar.x, WorkspaceLayout.sidebarWidth(), data.tag + ": the sidebar")
            const panel = box(find("thread-panel"))
            verify(panel.x >= sidebar.right - 0.5, data.tag + ": the thread panel " + panel.x
                   + " does not cover the sidebar ending at " + sidebar.right)
            verify(panel.right <= root.width + 0.5, data.tag + ": the thread panel ends in the window")
            for (const id of ["thread-heading", "thread-follow", "thread-close", "thread-composer-box"])
                inside(id, panel, data.tag)

            compare(shown(find("pane")), data.beside, data.tag + ": the pane beside the thread")
            if (data.beside) {
                checkPane(data.tag + ", thread open")
                verify(box(find("pane")).right <= panel.x + 0.5, data.tag + ": the pane ends where the panel starts")
                if (data.narrowed)
                    verify(panel.right - panel.x < 400, data.tag + ": the panel narrows")
                else
                    compare(panel.right - panel.x, 400, data.tag + ": the panel keeps its width")
            } else {
                compare(panel.right, root.width, data.tag + ": the panel takes the pane's room")
                compare(panel.x, sidebar.right, data.tag)
            }

            // Closed, the thread gives the pane back whole.
            mouseClick(find("thread-close"))
            tryVerify(() => !shown(find("thread-panel")))
            settle()
            checkPane(data.tag + ", thread closed")
        }
    }
}
