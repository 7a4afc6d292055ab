import QtQuick
import QtTest
import Dwen

// The app settings by element id over an app view of scripted servers: the navigation column
// (About at its foot), the theme chips, the Servers page's buttons per server state and the home
// block, the Connect page's rows and its refused address, About, and Escape from every page.
Item {
    id: root
    width: 800
    height: 600

    Loader {
        id: slot
        anchors.fill: parent
        active: false
        source: "qrc:/Dwen/app/AppSettingsView.qml"
    }

    function find(name) {
        return tc.findChild(slot.item, name)
    }

    TestCase {
        id: tc
        name: "AppSettings"
        when: windowShown

        property var app: null

        function open(home) {
            slot.active = false
            app = appFixtures.app([
                { address: "https://chat.lakeside.org", name: "Lakeside", admin: true },
                { address: "https://big.example", name: "Big" },
                { address: "https://down.example", name: "", fails: true, admin: true },
            ], home || {})
            tryVerify(() => app.entries.rowCount() === 3)
            app.open_app_settings()
            slot.active = true
            tryVerify(() => slot.item !== null)
            slot.item.app = app
            tryCompare(slot.item.settings, "page", 0)
            waitForRendering(slot.item)
            return app
        }

        function cleanup() {
            if (app)
                app.on_theme_chosen("light")
            slot.active = false
            app = null
        }

        function test_navigation_column_and_pages() {
            open()
            compare(slot.item.objectName, "app-settings")
            compare(find("settings-title").text, "Appearance")
            const labels = ["Appearance", "Servers", "Dwen Connect"]
            for (let i = 0; i < labels.length; ++i) {
                verify(find(labels[i]) !== null, labels[i])
                verify(find(labels[i]).selected === (i === 0))
            }
            // About stands at the foot of the column, the others at its head.
            const nav = find("app-settings-nav")
            const about = find("About")
            const aboutBottom = about.mapToItem(nav, 0, about.height).y
            compare(aboutBottom, nav.height - 16)
            verify(find("Dwen Connect").mapToItem(nav, 0, 0).y < nav.height / 2)

            mouseClick(find("Servers"))
            compare(app.settingsPage, 1)
            compare(find("settings-title").text, "Servers")
            verify(find("Servers").selected)
            mouseClick(about)
            compare(find("settings-title").text, "About")
            compare(find("about-version").text, "Version 1.0.0-beta.2")
            compare(find("about-mark").width, 44)
            // Its picture's pixels do not make it larger for a layout.
            tryCompare(find("about-mark"), "status", Image.Ready)
            compare(find("about-mark").implicitWidth, 44)
        }

        function test_theme_chips_select_and_apply() {
            open()
            verify(find("system").selected, "nothing stored: system")
            verify(!find("dark").selected)
            mouseClick(find("dark"))
            tryVerify(() => find("dark").selected)
            verify(!find("system").selected)
            verify(Theme.dark)
            compare(find("dark").color, Theme.selected_bg)
            mouseClick(find("light"))
            tryVerify(() => find("light").selected && !Theme.dark)
        }

        function test_servers_page_buttons_per_state() {
            open({ handle: "@ada@home.example", server: "https://home.example" })
            mouseClick(find("Servers"))
            tryVerify(() => find("sign-out-server-2") !== null)
            verify(find("admin-server-0").visible, "an admin of an open server")
            verify(find("admin-server-1") === null || !find("admin-server-1").visible)
            verify(!find("admin-server-2").visible, "a failed server has no admin button")
            for (let i = 0; i < 3; ++i)
                verify(find("sign-out-server-" + i).visible)
            compare(find("server-detail-0").text, "chat.lakeside.org \u00b7 Connected")
            compare(find("server-detail-2").text, "down.example \u00b7 Down for the test.")
            verify(find("home-block").visible)
            compare(find("home-handle").text, "@ada@home.example")
            verify(find("move-home").visible)
            verify(find("sign-out-home").visible, "the home is none of the rail's servers")
            verify(find("settings-add-server").visible)

            // A failed server signs out from its row at once; the list follows.
            mouseClick(find("sign-out-server-2"))
            tryVerify(() => app.entries.rowCount() === 2)
            tryVerify(() => find("sign-out-server-2") === null)
            compare(app.settingsPage, 1)
        }

        // A server that could not be told of a sign-out is named in the app's message line,
        // once, and in the error line of no page of the app settings.
        function test_a_sign_out_the_server_missed_shows_on_no_page() {
            slot.active = false
            app = appFixtures.app([
                { address: "https://chat.lakeside.org", name: "Lakeside" },
                { address: "https://down.example", name: "", fails: true, unreachable: true },
            ])
            tryVerify(() => app.entries.rowCount() === 2)
            app.open_app_settings()
            slot.active = true
            tryVerify(() => slot.item !== null)
            slot.item.app = app
            waitForRendering(slot.item)
            mouseClick(find("Servers"))
            tryVerify(() => find("sign-out-server-1") !== null && find("sign-out-server-1").visible)
            mouseClick(find("sign-out-server-1"))
            tryVerify(() => app.message.length > 0)
            verify(app.message.indexOf("https://down.example") >= 0, app.message)
            const pages = ["Appearance", "Servers", "Dwen Connect", "About"]
            for (let i = 0; i < pages.length; ++i) {
                mouseClick(find(pages[i]))
                compare(app.settingsPage, i)
                verify(!find("settings-error").visible, pages[i])
            }
        }

        function test_home_in_the_rail_signs_out_from_its_row() {
            open({ handle: "@ada@big.example", server: "https://big.example" })
            mouseClick(find("Servers"))
            tryVerify(() => find("home-block") !== null && find("home-block").visible)
            verify(!find("sign-out-home").visible)
        }

        function test_connect_rows_and_a_refused_address() {
            open()
            mouseClick(find("Dwen Connect"))
            tryVerify(() => find("connect-row-0") !== null)
            verify(find("connect-builtin").visible)
            verify(find("connect-row-1") === null, "nothing saved: the built-in row alone")
            const input = find("connect-input")
            mouseClick(input)
            keyClick("a")
            keyClick("/")
            keyClick("x")
            compare(app.connectInput, "a/x")
            compare(find("add-connect").label, "Add")
            mouseClick(find("add-connect"))
            tryVerify(() => find("connect-error").visible)
            verify(find("connect-error").text.length > 0)
            compare(find("connect-error").color, Theme.danger)
        }

        function test_escape_closes_every_page() {
            open()
            const pages = ["Appearance", "Servers", "Dwen Connect", "About"]
            for (let i = 0; i < pages.length; ++i) {
                if (app.settingsPage < 0)
                    app.open_app_settings()
                mouseClick(find(pages[i]))
                compare(app.settingsPage, i)
                tryVerify(() => slot.item.activeFocus)
                keyClick(Qt.Key_Escape, i % 2 ? Qt.ControlModifier : Qt.NoModifier)
                compare(app.settingsPage, -1, pages[i])
            }
        }

        function test_close_button() {
            open()
            mouseClick(find("settings-close"))
            compare(app.settingsPage, -1)
        }
    }
}
