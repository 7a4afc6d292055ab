import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 800
    height: 200

    WindowBar {
        id: bar
        width: parent.width
        height: 52
        showLeftControls: true
        showRightControls: true

        Text { text: "Title" }
        IconButton { id: inner; objectName: "inner-button"; icon: "settings" }
        // A clickable element wearing NoDrag: its own clicks still reach it.
        Rectangle {
            id: wrapped
            objectName: "wrapped"
            property int clicks: 0
            width: 40
            height: 30
            MouseArea {
                anchors.fill: parent
                onClicked: wrapped.clicks += 1
            }
            NoDrag {}
        }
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

    function ids(groupName) {
        const group = find(bar, groupName)
        const out = []
        for (let i = 0; i < group.children.length; ++i) {
            const child = group.children[i]
            if (child.controlId !== undefined)
                out.push(child.controlId)
        }
        return out
    }

    // Whether any item under `item` still waits for its layout.
    function polishPending(item) {
        if (testCase.isPolishScheduled(item))
            return true
        for (let i = 0; i < item.children.length; ++i) {
            if (polishPending(item.children[i]))
                return true
        }
        return false
    }

    // A point of the bar's empty middle, right of its last element and left of the right-hand
    // controls, wherever the layout of the moment puts them.
    function emptyPoint() {
        const last = wrapped.mapToItem(bar, wrapped.width, 0).x
        const right = find(bar, "window-controls-right").mapToItem(bar, 0, 0).x
        return Qt.point(Math.round((last + right) / 2), 26)
    }

    TestCase {
        id: testCase
        name: "WindowBar"
        when: windowShown

        function init() {
            fakeShell.reset()
            // A press may be left over from the previous case.
            Chrome.leftRelease()
            // The previous case may have changed the controls; a press must not land on the
            // places they had before the layout follows.
            tryVerify(() => !polishPending(bar))
        }

        function test_groups_data() {
            return [
                { tag: "desktop default", layout: null, server: false, left: [],
                  right: ["window-minimize", "window-maximize", "window-close"] },
                { tag: "buttons on the left", layout: "close,minimize,maximize:", server: false,
                  left: ["window-close", "window-minimize", "window-maximize"], right: [] },
                { tag: "buttons on the right", layout: "appmenu:minimize,maximize,close",
                  server: false, left: [],
                  right: ["window-minimize", "window-maximize", "window-close"] },
                { tag: "server-side decorations", layout: "close:minimize", server: true,
                  left: [], right: [] },
            ]
        }

        function test_groups(data) {
            if (data.layout !== null)
                fakeShell.setLayout(data.layout)
            fakeShell.setServerSide(data.server)
            compare(ids("window-controls-left"), data.left)
            compare(ids("window-controls-right"), data.right)
            // The groups keep to the ends of the bar, the middle's children between them.
            const left = find(bar, "window-controls-left")
            const right = find(bar, "window-controls-right")
            compare(left.mapToItem(bar, 0, 0).x, 0)
            compare(right.mapToItem(bar, right.width, 0).x, bar.width)
            verify(inner.mapToItem(bar, 0, 0).x >= left.width)
        }

        function test_control_buttons_are_discs_with_icons() {
            const close = find(bar, "window-close")
            verify(close !== null)
            compare(close.width, 34)
            compare(close.height, 34)
            const disc = find(close, "disc")
            verify(disc !== null)
            compare(disc.width, 24)
            compare(disc.radius, 9999)
            mouseClick(close)
            compare(fakeShell.closes, 1)
            mouseClick(find(bar, "window-minimize"))
            compare(fakeShell.minimises, 1)
            mouseClick(find(bar, "window-maximize"))
            compare(fakeShell.toggles, 1)
        }

        function test_a_control_press_never_arms_a_move() {
            const close = find(bar, "window-close")
            mousePress(close, 10, 10)
            verify(!Chrome.moveArmed)
            mouseMove(close, 20, 20)
            mouseMove(close, 25, 25)
            compare(fakeShell.moves, 0)
            mouseRelease(close, 25, 25)
            compare(fakeShell.moves, 0)
        }

        function test_an_inner_button_press_never_arms_a_move() {
            mousePress(inner, 5, 5)
            verify(!Chrome.moveArmed)
            mouseMove(inner, 15, 15)
            mouseRelease(inner, 15, 15)
            compare(fakeShell.moves, 0)
            mouseDoubleClickSequence(inner)
            compare(fakeShell.toggles, 0)
        }

        function test_press_then_move_starts_one_move() {
            const at = emptyPoint()
            mousePress(bar, at.x, at.y)
            verify(Chrome.moveArmed)
            mouseMove(bar, at.x + 10, 30)
            mouseMove(bar, at.x + 20, 34)
            compare(fakeShell.moves, 1)
            verify(!Chrome.moveArmed)
            mouseRelease(bar, at.x + 20, 34)
        }

        function test_press_and_release_without_moving_leaves_the_window() {
            const at = emptyPoint()
            mousePress(bar, at.x, at.y)
            mouseRelease(bar, at.x, at.y)
            verify(!Chrome.moveArmed)
            compare(fakeShell.moves, 0)
        }

        function test_double_click_toggles_maximised() {
            // Each release moves the test clock past the double-click interval, so only the
            // sequence itself pairs up.
            const at = emptyPoint()
            mouseDoubleClickSequence(bar, at.x, at.y)
            compare(fakeShell.toggles, 1)
            verify(!Chrome.moveArmed)
        }

        function test_no_drag_keeps_the_clicks_of_what_it_wraps() {
            mouseClick(wrapped)
            compare(wrapped.clicks, 1)
            verify(!Chrome.moveArmed)
            mousePress(wrapped, 5, 5)
            verify(!Chrome.moveArmed)
            mouseMove(wrapped, 15, 15)
            mouseMove(wrapped, 25, 20)
            mouseRelease(wrapped, 25, 20)
            compare(fakeShell.moves, 0)
            mouseDoubleClickSequence(wrapped)
            compare(fakeShell.toggles, 0)
        }

        function test_right_press_opens_the_window_menu_with_client_side_decorations() {
            mousePress(bar, 300, 26, Qt.RightButton)
            mouseRelease(bar, 300, 26, Qt.RightButton)
            compare(fakeShell.menus, 1)
            fakeShell.setServerSide(true)
            mousePress(bar, 300, 26, Qt.RightButton)
            mouseRelease(bar, 300, 26, Qt.RightButton)
            compare(fakeShell.menus, 1)
        }
    }
}
