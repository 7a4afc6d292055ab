import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Dwen

// The account settings window by element id: the navigation, each page's elements for the own
// record, the busy labels, the error and notice lines, the device rows and closing with Escape.
Item {
    id: root
    width: 1000
    height: 700

    Loader { id: slot; anchors.fill: parent }
    Component {
        id: window
        SettingsWindow { dialog: Settings {} }
    }
    SignalSpy { id: finished; signalName: "finished" }

    // The first element of that id still in the window (a list's replaced rows may linger
    // unparented until they are deleted).
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name && attached(item))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function attached(item) {
        for (let at = item; at; at = at.parent) {
            if (at === root)
                return true
        }
        return false
    }

    function shown(name) {
        const item = find(slot.item, name)
        if (!item)
            return false
        for (let at = item; at; at = at.parent) {
            if (!at.visible)
                return false
        }
        return true
    }

    function open(snapshot) {
        slot.sourceComponent = null
        slot.sourceComponent = window
        const model = slot.item.dialog
        finished.clear()
        finished.target = model
        if (snapshot)
            tc.compare(model.loadSnapshot(JSON.stringify(snapshot)), "")
        return model
    }

    readonly property var me: ({ id: 7, handle: "ada", name: "Ada Lovelace", title: "Engines",
                                 email: "ada@example.org" })

    TestCase {
        id: tc
        name: "SettingsPages"
        when: windowShown

        function cleanup() { slot.sourceComponent = null }

        function test_navigation_rows_and_titles() {
            const model = open({ me: root.me, server_name: "Example", server: "https://chat.example.org/" })
            compare(find(slot.item, "settings-nav-title").text, "Example")
            compare(find(slot.item, "settings-nav-subtitle").text, "chat.example.org")
            const pages = [["Notifications", 1, "settings-notifications"],
                           ["Account", 2, "settings-account"],
                           ["Devices", 3, "settings-devices"],
                           ["Profile", 0, "settings-profile"]]
            for (const [id, page, body] of pages) {
                mouseClick(find(slot.item, id))
                compare(model.page, page, id)
                compare(find(slot.item, "settings-title").text, id)
                verify(shown(body), body)
            }
            mouseClick(find(slot.item, "Emoji"))
            compare(model.page, 0, "Emoji cannot be chosen")
        }

        // The rows of a group stand 2 apart under the column's title, however tall the column.
        function test_navigation_rows_stand_together() {
            open({ me: root.me, server_name: "Example" })
            const rows = ["Profile", "Notifications", "Account", "Devices"].map(id => find(slot.item, id))
            for (let i = 1; i < rows.length; ++i) {
                const above = rows[i - 1].mapToItem(root, 0, 0).y + rows[i - 1].height
                compare(rows[i].mapToItem(root, 0, 0).y - above, 2, rows[i].objectName)
            }
            const title = find(slot.item, "settings-nav-title")
            verify(rows[0].mapToItem(root, 0, 0).y - title.mapToItem(root, 0, 0).y < 90,
                   "the first row stands under the title")
        }

        function test_profile_fields_and_busy_label() {
            const model = open({ me: root.me })
            compare(find(slot.item, "profile-name").text, "Ada Lovelace")
            compare(find(slot.item, "profile-title").placeholderText, "A few words about you")
            compare(find(slot.item, "profile-sign-in-label").text, "EMAIL")
            compare(find(slot.item, "profile-sign-in-value").text, "ada@example.org")
            const input = find(slot.item, "profile-handle")
            input.forceActiveFocus()
            input.selectAll()
            keyClick(Qt.Key_B)
            compare(model.handle, "b", "typing reaches the view-model")
            const save = find(slot.item, "profile-save")
            compare(save.label, "Save changes")
            mouseClick(save)
            compare(save.label, "Saving…")
            verify(model.busy)
            mouseClick(save)
            compare(model.error, "", "a click while a save runs shows nothing")
            verify(!shown("settings-error"))
        }

        function test_home_account_moves_the_password_away() {
            open({ me: Object.assign({}, root.me, { home: "home.example", home_name: "ada" }), page: 2 })
            verify(shown("password-elsewhere"))
            verify(!shown("password-save"))
            compare(find(slot.item, "password-elsewhere").text,
                    "Your password is kept at your home, home.example. Change it there.")
        }

        function test_notification_rows_mark_the_choice() {
            const model = open({ me: Object.assign({}, root.me, { notify: "mentions" }), page: 1 })
            verify(find(find(slot.item, "mentions"), "radio-dot").visible)
            verify(!find(find(slot.item, "all"), "radio-dot").visible)
            mouseClick(find(slot.item, "none"))
            verify(find(find(slot.item, "none"), "radio-dot").visible, "shown while it is saved")
            verify(model.busy)
        }

        function test_password_error_and_notice_lines() {
            const model = open({ me: root.me, page: 2 })
            verify(shown("password-save"))
            mouseClick(find(slot.item, "password-save"))
            compare(model.error, "Enter your current password.")
            verify(shown("settings-error"))
            verify(!shown("settings-notice"))
            model.loadSnapshot(JSON.stringify({ notice: "Password changed. Your other apps were signed out." }))
            verify(shown("settings-notice"))
            verify(!shown("settings-error"))
            verify(find(slot.item, "current-password").echoMode === TextInput.Password)
        }

        function test_device_rows() {
            const model = open({ me: root.me, page: 3 })
            verify(shown("devices-loading"))
            verify(!shown("devices-old-server"))
            model.loadSnapshot(JSON.stringify({ devices: [
                { id: 1, name: "This laptop", created_at: "2026-01-02T10:00:00Z", current: true },
                { id: 2, name: "Phone", created_at: "2026-01-03T10:00:00Z" }] }))
            verify(!shown("devices-loading"))
            verify(!shown("sign-out-device-1"))
            verify(shown("sign-out-device-2"))
            verify(shown("this-app"))
            model.loadSnapshot(JSON.stringify({ devices: [] }))
            verify(shown("devices-old-server"))
            verify(!shown("devices-loading"))
        }

        function test_escape_and_close_button() {
            const modifiers = [Qt.NoModifier, Qt.ShiftModifier, Qt.ControlModifier, Qt.AltModifier]
            for (let i = 0; i < modifiers.length; ++i) {
                const model = open({ me: root.me, page: 2 })
                model.currentPassword = "typed"
                slot.item.forceActiveFocus()
                keyClick(Qt.Key_Escape, modifiers[i])
                compare(finished.count, 1, "modifier " + modifiers[i])
                compare(model.currentPassword, "", "the inputs are emptied")
            }
            open({ me: root.me })
            mouseClick(find(slot.item, "settings-close"))
            compare(finished.count, 1)
        }
    }
}
