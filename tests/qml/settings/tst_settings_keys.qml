import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtTest
import Dwen

// The account settings and the app settings from the keyboard alone: on each page Tab and
// Shift+Tab go round the window's controls in reading order, Space and Return on a control do
// what its click does, and every control can be read by assistive technology.
Item {
    id: root
    width: 1000
    height: 700

    Loader { id: slot; anchors.fill: parent }
    Component {
        id: window
        SettingsWindow { dialog: Settings {} }
    }
    Loader {
        id: appSlot
        anchors.fill: parent
        active: false
        source: "qrc:/Dwen/app/AppSettingsView.qml"
    }

    readonly property var me: ({ id: 7, handle: "ada", name: "Ada Lovelace", title: "Engines",
                                 email: "ada@example.org", notify: "mentions" })
    readonly property var devices: [
        { id: 1, name: "This laptop", created_at: "2026-01-02T10:00:00Z", current: true },
        { id: 2, name: "Phone", created_at: "2026-01-03T10:00:00Z" }]

    function focusedId() {
        for (let at = root.Window.activeFocusItem; at; at = at.parent) {
            if (at.objectName.length > 0)
                return at.objectName
        }
        return ""
    }

    function backwards(round) {
        const ring = round[round.length - 1] === round[0] ? round.slice(0, -1) : round.slice()
        const at = ring.lastIndexOf(round[round.length - 1])
        const seen = []
        for (let i = 1; i <= round.length; ++i)
            seen.push(ring[((at - i) % ring.length + ring.length) % ring.length])
        return seen
    }

    TestCase {
        id: tc
        name: "SettingsKeys"
        when: windowShown

        property var app: null

        function cleanup() {
            slot.sourceComponent = null
            appSlot.active = false
            if (app)
                app.on_theme_chosen("light")
            app = null
        }

        function openAccount(page) {
            slot.sourceComponent = null
            slot.sourceComponent = window
            const model = slot.item.dialog
            compare(model.loadSnapshot(JSON.stringify({ me: root.me, page: page, server_name: "Example",
                                                        devices: root.devices })), "")
            waitForRendering(slot.item)
            return model
        }

        function openApp(page) {
            appSlot.active = false
            app = appFixtures.app([
                { address: "https://chat.lakeside.org", name: "Lakeside", admin: true },
                { address: "https://down.example", name: "", fails: true },
            ])
            tryVerify(() => app.entries.rowCount() === 2)
            app.open_app_settings()
            app.open_settings_page(page)
            appSlot.active = true
            tryVerify(() => appSlot.item !== null)
            appSlot.item.app = app
            tryCompare(app, "settingsPage", page)
            waitForRendering(appSlot.item)
            tryVerify(() => appSlot.item.activeFocus)
            return app
        }

        function steps(count, modifiers) {
            const seen = []
            for (let i = 0; i < count; ++i) {
                keyClick(Qt.Key_Tab, modifiers)
                seen.push(root.focusedId())
            }
            return seen
        }

        function test_account_pages_tab_round_data() {
            return [
                { tag: "profile", page: 0, round: ["Profile", "Notifications", "Account", "Devices",
                      "settings-close", "profile-name", "profile-handle", "profile-title", "profile-save",
                      "Profile"] },
                { tag: "notifications", page: 1, round: ["Profile", "Notifications", "Account", "Devices",
                      "settings-close", "all", "mentions", "none", "Profile"] },
                { tag: "account", page: 2, round: ["Profile", "Notifications", "Account", "Devices",
                      "settings-close", "current-password", "new-password", "confirm-password",
                      "password-save", "Profile"] },
                { tag: "devices", page: 3, round: ["Profile", "Notifications", "Account", "Devices",
                      "settings-close", "sign-out-device-2", "Profile"] },
            ]
        }

        function test_account_pages_tab_round(data) {
            openAccount(data.page)
            compare(steps(data.round.length, Qt.NoModifier), data.round, "Tab")
            compare(steps(data.round.length, Qt.ShiftModifier), backwards(data.round), "Shift+Tab")
        }

        function test_app_pages_tab_round_data() {
            return [
                { tag: "appearance", page: 0, round: ["Appearance", "Servers", "Dwen Connect", "About",
                      "settings-close", "light", "dark", "system", "Appearance"] },
                { tag: "servers", page: 1, round: ["Appearance", "Servers", "Dwen Connect", "About",
                      "settings-close", "admin-server-0", "sign-out-server-0", "sign-out-server-1",
                      "settings-add-server",
                      "Appearance"] },
            ]
        }

        function test_app_pages_tab_round(data) {
            openApp(data.page)
            compare(steps(data.round.length, Qt.NoModifier), data.round, "Tab")
            compare(steps(data.round.length, Qt.ShiftModifier), backwards(data.round), "Shift+Tab")
        }

        function test_keys_do_what_a_click_does_data() {
            return [
                { tag: "Space on a page row", account: true, page: 0, control: "Devices", key: Qt.Key_Space,
                  state: (m) => m.page },
                { tag: "Return on a notification row", account: true, page: 1, control: "none", key: Qt.Key_Return,
                  state: (m) => m.shownNotify + " " + m.busy },
                { tag: "Space on the password save", account: true, page: 2, control: "password-save",
                  key: Qt.Key_Space, state: (m) => m.error },
                { tag: "Return on a theme chip", account: false, page: 0, control: "dark", key: Qt.Key_Return,
                  state: (a) => JSON.stringify(appSlot.item.settings.themeChips) },
                { tag: "Space on an app page row", account: false, page: 0, control: "About", key: Qt.Key_Space,
                  state: (a) => a.settingsPage },
                { tag: "Return on the close button", account: false, page: 1, control: "settings-close",
                  key: Qt.Key_Return, state: (a) => a.settingsPage },
            ]
        }

        function test_keys_do_what_a_click_does(data) {
            const open = () => data.account ? openAccount(data.page) : openApp(data.page)
            let model = open()
            const view = () => data.account ? slot.item : appSlot.item
            const before = String(data.state(model))
            mouseClick(findChild(view(), data.control))
            const afterClick = String(data.state(model))
            verify(afterClick !== before, "the click changes something: " + before)
            cleanup()

            model = open()
            let reached = false
            for (let i = 0; i < 20 && !reached; ++i) {
                keyClick(Qt.Key_Tab)
                reached = root.focusedId() === data.control
            }
            verify(reached, "Tab reaches " + data.control)
            compare(String(data.state(model)), before, "reaching it changes nothing")
            keyClick(data.key)
            compare(String(data.state(model)), afterClick)
        }

        function test_every_control_is_named_data() {
            return [0, 1, 2, 3].map((page) => ({ tag: "account page " + page, account: true, page: page }))
                .concat([0, 1, 2, 3].map((page) => ({ tag: "app page " + page, account: false, page: page })))
        }

        function test_every_control_is_named(data) {
            if (data.account)
                openAccount(data.page)
            else
                openApp(data.page)
            compare(appFixtures.unusableControls(data.account ? slot.item : appSlot.item), [])
        }
    }
}
