import QtQuick
import QtTest
import Dwen

// The first key a window is given already shows the ring: nothing had read the keyboard's state
// before it, and the ring of the control it reached stayed hidden until a second key.
Item {
    id: root
    width: 300
    height: 120

    PrimaryButton { id: button; x: 20; y: 20; width: 200; label: "Continue" }

    TestCase {
        name: "FirstKeyRing"
        when: windowShown

        function test_the_first_tab_of_the_window_shows_the_ring() {
            verify(!button.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(button.activeFocus, "Tab reaches the button")
            const ring = findChild(button, "focus-ring")
            verify(ring !== null)
            verify(ring.visible, "its ring shows at once")
        }
    }
}
