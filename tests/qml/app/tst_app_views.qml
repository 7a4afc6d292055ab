import QtQuick
import QtQuick.Window
import QtTest
import Dwen

// The assembled app view at the window's smallest size (720 x 480), over scripted servers: the
// list views keep the window's controls and show the failures of their jobs, the me menu stays
// inside the window, the sign-in card scrolls when it is taller than the area, and the app's
// own message line covers nothing.
Item {
    id: root
    width: 720
    height: 480

    property var app: null

    Loader {
        id: loader
        anchors.fill: parent
        active: root.app !== null
        sourceComponent: Component {
            AppViews { app: root.app }
        }
    }

    function find(id) { return loader.item ? tc.findChild(loader.item, id) : null }
    function shown(item) {
        for (let at = item; at !== null; at = at.parent)
            if (!at.visible)
                return false
        return item !== null && item.width > 0 && item.height > 0
    }
    // Where an item stands in the window.
    function box(item) {
        const at = item.mapToItem(root, 0, 0)
        return { x: at.x, y: at.y, bottom: at.y + item.height, right: at.x + item.width }
    }
    function settled(item) {
        for (let p = item; p; p = p.parent)
            tc.waitForItemPolished(p)
        return item
    }
    function click(id, x, y) {
        tc.tryVerify(() => shown(find(id)), 5000, id + " shows")
        const item = settled(find(id))
        tc.mouseClick(item, x, y)
    }

    TestCase {
        id: tc
        name: "AppViews"
        when: windowShown

        function makeApp(servers, options) {
            root.app = null
            tryVerify(() => loader.item === null)
            root.app = appFixtures.app(servers, {}, options || {})
            tryVerify(() => loader.item !== null)
            return root.app
        }
        function openServer(options, admin) {
            const app = makeApp([{ address: "https://chat.lakeside.org", name: "Lakeside",
                                   admin: admin === true }], options)
            tryVerify(() => app.content === "open", 5000)
            tryVerify(() => shown(find("sidebar")) && shown(find("me")), 5000)
            waitForRendering(loader.item)
            return app
        }
        function navigatorOf(app) { return Navigation.of(app.contentWorkspace) }

        function init() {
            fakeShell.reset()
        }
        function cleanup() {
            root.app = null
        }

        // Threads, Activity, Saved, Search, Channels and People stand in the pane's place: their
        // header is the window's title bar, with both groups of controls, and their failures
        // show on their own error line.
        function test_list_views_keep_the_window_controls_and_show_their_errors() {
            const app = openServer()
            const workspaceView = find("workspace")
            verify(workspaceView.cornerRadius > 0, "the window draws its own rounded frame")
            for (const kind of ["Threads", "Activity", "Saved", "Channels", "People"]) {
                click(kind)
                const view = find("list-view")
                tryVerify(() => shown(view), 5000, kind + ": the list view shows")
                verify(!shown(find("pane")), kind + ": the pane is hidden")
                for (const control of ["window-close", "window-minimize", "window-maximize"]) {
                    const button = findChild(view, control)
                    verify(shown(button), kind + ": " + control + " shows over the list view")
                }
                compare(find("list-view-fill").radius, workspaceView.cornerRadius, kind)
            }

            // The controls work, and the header moves the window.
            mouseClick(settled(findChild(find("list-view"), "window-close")))
            compare(fakeShell.closes, 1)
            const header = settled(find("view-header"))
            // Left of the title: nothing there takes the press.
            mousePress(header, 12, 20)
            mouseMove(header, 22, 24)
            mouseMove(header, 32, 28)
            mouseRelease(header, 32, 28)
            compare(fakeShell.moves, 1)

            // A direct message that fails, from People: its error shows over the list.
            click("person-2")
            const error = find("view-error")
            tryVerify(() => shown(error), 10000, "the failed direct message is told")
            verify(find("view-error-text").text.length > 0)
            compare(find("view-error-text").text, app.contentWorkspace.error)
            // A click puts it away, here and in the workspace.
            mouseClick(settled(error))
            tryVerify(() => !shown(error))
            compare(app.contentWorkspace.error, "")

            // A reload of the directory that fails.
            click("Channels")
            tryVerify(() => shown(find("view-error")), 10000, "the failed reload is told")
            compare(find("view-error-text").text, app.contentWorkspace.error)
        }

        // The pane's search button, in the assembled view: the hover fill and the pointing hand
        // while the pointer is over it, neither once it left.
        function test_the_search_button_shows_its_hover() {
            openServer()
            click("conv-1")
            tryVerify(() => shown(find("pane")) && shown(find("search")), 5000)
            const search = settled(find("search"))
            const pointer = find("search-hover")
            verify(pointer !== null, "the button has its hover handler")
            compare(search.color, Qt.rgba(0, 0, 0, 0))
            mouseMove(search, search.width / 2, search.height / 2)
            tryCompare(search, "color", Theme.hover_bg)
            verify(pointer.hovered)
            compare(search.cursorShape, Qt.PointingHandCursor)
            mouseMove(root, 400, 470)
            tryCompare(search, "color", Qt.rgba(0, 0, 0, 0))
            verify(!pointer.hovered)
        }

        // The me menu is placed above the me button but never past the window's top, and all of
        // it shows: the tallest one (the pause choices open, an administrator's last row).
        function test_the_whole_me_menu_shows_in_the_smallest_window() {
            openServer({}, true)
            click("me")
            click("me-pause")
            tryVerify(() => shown(find("pause-morning")))
            const panel = find("me-menu")
            waitForRendering(panel)
            const outer = box(panel)
            verify(outer.y >= 0, "the menu's top " + outer.y + " is inside the window")
            verify(outer.bottom <= root.height, "the menu's bottom " + outer.bottom)
            verify(outer.right <= root.width)
            for (const id of ["me-status", "me-away", "me-pause", "pause-30", "pause-morning",
                              "me-settings", "me-admin"]) {
                const row = box(find(id))
                verify(shown(find(id)), id + " shows")
                verify(row.y >= outer.y && row.bottom <= outer.bottom,
                       id + " lies inside the panel: " + row.y + "…" + row.bottom)
            }
            verify(find("me-menu-shadow-wide") !== null && find("me-menu-shadow-close") !== null)
        }

        // Only a left press outside the panel closes the menu; a press inside it, or with the
        // right button, leaves it open; Escape closes it. The menu takes the keys at once.
        function test_the_me_menu_closes_on_a_left_press_outside_or_escape() {
            const app = openServer()
            const nav = navigatorOf(app)
            click("me")
            compare(nav.meMenuState, MeMenu.Open)
            verify(shown(find("me-menu")))
            verify(find("me-menu-backdrop").activeFocus)

            const panel = settled(find("me-menu"))
            mousePress(panel, panel.width - 4, 4)
            mouseRelease(panel, panel.width - 4, 4)
            compare(nav.meMenuState, MeMenu.Open)
            mousePress(root, 650, 300, Qt.RightButton)
            mouseRelease(root, 650, 300, Qt.RightButton)
            compare(nav.meMenuState, MeMenu.Open)
            mousePress(root, 650, 300)
            mouseRelease(root, 650, 300)
            compare(nav.meMenuState, MeMenu.Closed)
            verify(!shown(find("me-menu")))

            click("me")
            compare(nav.meMenuState, MeMenu.Open)
            keyClick(Qt.Key_Escape)
            compare(nav.meMenuState, MeMenu.Closed)
        }

        // Opened, the me menu keeps Tab and Shift+Tab among its own items, in reading order
        // both ways round; Escape on an item closes it and the keyboard goes back to the composer.
        function test_the_me_menu_keeps_tab_among_its_items() {
            const app = openServer()
            const nav = navigatorOf(app)
            click("me")
            compare(nav.meMenuState, MeMenu.Open)
            const panel = find("me-menu")
            const focused = () => {
                for (let at = root.Window.activeFocusItem; at; at = at.parent) {
                    if (at.objectName.length > 0)
                        return at
                }
                return null
            }
            const inside = (item) => {
                for (let at = item; at; at = at.parent) {
                    if (at === panel)
                        return true
                }
                return false
            }
            const round = []
            for (let i = 0; i < 12; ++i) {
                keyClick(Qt.Key_Tab)
                const at = focused()
                verify(at !== null && inside(at), "Tab stays in the menu: " + (at ? at.objectName : "nothing"))
                if (round.length > 0 && at.objectName === round[0])
                    break
                round.push(at.objectName)
            }
            compare(round.slice(0, 3), ["me-status", "me-away", "me-pause"])
            verify(round.length >= 4, round)
            compare(focused().objectName, round[0], "Tab comes round to the first item")
            const back = []
            for (let i = 0; i < round.length; ++i) {
                keyClick(Qt.Key_Tab, Qt.ShiftModifier)
                back.push(focused().objectName)
            }
            compare(back, round.slice(1).reverse().concat([round[0]]), "Shift+Tab goes back round")
            keyClick(Qt.Key_Escape)
            compare(nav.meMenuState, MeMenu.Closed)
            tryVerify(() => focused() !== null && focused().objectName === "composer-input")
        }

        // Every control of an open server's view can be read by assistive technology and
        // reached from the keyboard.
        function test_every_control_of_the_workspace_is_named() {
            openServer()
            compare(appFixtures.unusableControls(loader.item), [])
        }

        // Every card of the add-server view shows its heading at first and its buttons once
        // scrolled to, in the smallest window.
        function test_the_sign_in_card_scrolls_when_it_is_taller_than_the_area() {
            const app = makeApp([])
            tryVerify(() => app.content === "add-server")
            const view = app.contentSignIn
            const scroller = find("sign-in-scroll")
            for (const step of ["server", "create", "sign-in"]) {
                if (step === "create")
                    appFixtures.found(view, "open")
                if (step === "sign-in")
                    click("Sign in")
                waitForRendering(loader.item)
                const card = settled(find("sign-in-card"))
                verify(box(card).y >= 0, step + ": the card's top " + box(card).y + " shows")
                // Scrolled down as a person does, with the wheel, the buttons come into view.
                const button = find("sign-in")
                const last = step === "server" ? button : find("change-server")
                for (let i = 0; i < 30 && box(last).bottom > root.height; ++i) {
                    mouseWheel(scroller, scroller.width / 2, scroller.height / 2, 0, -120)
                    wait(20)
                }
                tryVerify(() => box(last).bottom <= root.height, 3000,
                          step + ": the last button comes into view")
                verify(box(button).y >= 0 && box(button).bottom <= root.height,
                       step + ": the primary button shows whole")
                mouseWheel(scroller, scroller.width / 2, scroller.height / 2, 0, 2400)
                tryVerify(() => box(find("sign-in-card")).y >= 0, 3000, step + ": back at the top")
            }
        }

        // The app's message line takes its own room at the foot of the area: the composer
        // stands above it.
        function test_the_app_message_line_covers_nothing() {
            const app = openServer({ saveError: "disk full" })
            click("server-0")
            tryVerify(() => shown(find("app-message")), 5000, "the failed save is told")
            const message = find("app-message")
            const composer = find("composer-box")
            tryVerify(() => box(composer).bottom <= box(message).y, 3000,
                      "the composer ends at " + box(composer).bottom + ", above the line at "
                      + box(message).y)
            mouseClick(settled(find("app-message-close")))
            tryVerify(() => !shown(message))
            tryVerify(() => box(find("composer-box")).bottom > root.height - 40,
                      3000, "the composer goes back to the foot of the window")
        }
    }
}
