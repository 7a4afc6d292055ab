import QtQuick
import QtTest
import Dwen

// The settings frame in a window of 800 × 600: the box takes 94 % × 92 %, the navigation column
// keeps its width, the body scrolls under a fixed header, long nav texts are cut on one line, the
// selected row's look, the error line, and the close action from the button and from Escape.
Item {
    id: root
    width: 800
    height: 600

    QtObject {
        id: closer
        property int closes: 0
        function requestClose() { ++closes }
    }

    Component {
        id: window
        SettingsFrame {
            id: frame
            frameId: "app-settings"
            model: closer
            navTitle: "App settings"
            navSubtitle: "For every server"
            pageTitle: "Appearance"
            property bool firstSelected: true
            nav: [
                SettingsNavRow { label: "Appearance"; icon: "sliders"; selected: frame.firstSelected; clickable: true },
                SettingsNavRow { label: "Servers"; icon: "devices"; selected: !frame.firstSelected; clickable: true }
            ]
            Rectangle { objectName: "tall-page"; width: 100; height: 2000; color: "transparent" }
        }
    }

    Loader {
        id: slot
        anchors.fill: parent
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
        name: "SettingsFrame"
        when: windowShown

        function init() {
            closer.closes = 0
            slot.sourceComponent = window
            tryVerify(() => slot.item !== null)
        }
        function cleanup() {
            slot.sourceComponent = null
        }

        function test_geometry_at_800_by_600() {
            const frame = slot.item
            compare(frame.objectName, "app-settings")
            compare(frame.box.width, 752)
            compare(frame.box.height, 552)
            compare(frame.navColumn.width, 232)
            const right = find(frame, "app-settings-right")
            compare(right.width, 752 - 232)
            compare(frame.header.height, 58)
            const body = find(frame, "settings-body")
            compare(body.height, 552 - 58)
            // Centred in the backdrop.
            const corner = frame.box.mapToItem(root, 0, 0)
            compare(corner.x, (800 - 752) / 2)
            compare(corner.y, (600 - 552) / 2)
        }

        function test_the_box_keeps_its_size_in_a_large_window() {
            root.width = 1400
            root.height = 1000
            compare(slot.item.box.width, 880)
            compare(slot.item.box.height, 620)
            root.width = 800
            root.height = 600
            compare(slot.item.box.width, 752)
        }

        function test_a_tall_body_scrolls_under_a_fixed_header() {
            const frame = slot.item
            const body = find(frame, "settings-body")
            verify(body.contentHeight > body.height)
            const headerY = frame.header.mapToItem(root, 0, 0).y
            mouseWheel(body, body.width / 2, body.height / 2, 0, -600)
            tryVerify(() => body.contentY > 0)
            compare(frame.header.mapToItem(root, 0, 0).y, headerY)
            verify(find(frame, "settings-close").visible)
        }

        function test_long_nav_texts_are_cut_on_one_line() {
            const frame = slot.item
            frame.navTitle = "A very long settings title that never fits into the column"
            frame.navSubtitle = "And a subtitle that is just as long as the title above it"
            const title = find(frame, "settings-nav-title")
            const subtitle = find(frame, "settings-nav-subtitle")
            tryVerify(() => title.truncated && subtitle.truncated)
            compare(title.lineCount, 1)
            compare(subtitle.lineCount, 1)
            verify(title.width <= 232 - 32 - 20)
        }

        function test_without_a_subtitle_only_the_title_shows() {
            slot.item.navSubtitle = ""
            verify(!find(slot.item, "settings-nav-subtitle").visible)
        }

        function test_the_selected_row_keeps_its_icon_secondary() {
            const frame = slot.item
            const selected = find(frame, "Appearance")
            const other = find(frame, "Servers")
            compare(selected.labelColor, Theme.text_primary)
            compare(selected.iconColor, Theme.text_muted)
            compare(selected.color, Theme.selected_bg)
            compare(other.labelColor, Theme.text_muted)
            compare(other.iconColor, Theme.text_muted)
            compare(other.color, Qt.rgba(0, 0, 0, 0))
            frame.firstSelected = false
            compare(selected.labelColor, Theme.text_muted)
            compare(other.labelColor, Theme.text_primary)
        }

        function test_the_error_line_stands_above_the_page() {
            const frame = slot.item
            const line = find(frame, "settings-error")
            const page = find(frame, "tall-page")
            verify(!line.visible)
            compare(page.mapToItem(find(frame, "settings-body").contentItem, 0, 0).y, 22)
            frame.error = "Your servers could not be saved: disk full"
            verify(line.visible)
            compare(line.height, line.children[0].implicitHeight + 12)
            tryVerify(() => page.y === line.height, 5000, "the page starts 12 below the error text")
            compare(page.mapToItem(find(frame, "settings-body").contentItem, 0, 0).y,
                    22 + line.height)
            compare(line.children[0].color, Theme.danger)
        }

        function test_close_button_and_escape_run_the_close_action() {
            mouseClick(find(slot.item, "settings-close"))
            compare(closer.closes, 1)
            keyClick(Qt.Key_Escape, Qt.ShiftModifier)  // the frame took the keyboard on opening
            compare(closer.closes, 2)
        }
    }
}
