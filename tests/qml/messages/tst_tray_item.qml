import QtQuick
import QtTest
import Dwen

// One attachment of the composer's tray shows its name and its state, within its 260 wide box.
Item {
    id: root
    width: 600
    height: 200

    Component {
        id: trayItem
        TrayItemView {
            trayId: 3
            failed: false
            removeId: "tray-remove-3"
        }
    }

    function findText(item, text) {
        if (item.text === text)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findText(item.children[i], text)
            if (found)
                return found
        }
        return null
    }

    TestCase {
        name: "TrayItem"
        when: windowShown

        function test_name_and_state_are_drawn_data() {
            return [
                { tag: "short", name: "agenda.txt", status: "Ready" },
                { tag: "long", name: "the-recording-of-the-whole-offsite-afternoon-session.mp4",
                  status: "Uploading… 12 %" },
            ]
        }

        function test_name_and_state_are_drawn(data) {
            const view = createTemporaryObject(trayItem, root, { name: data.name, status: data.status })
            verify(view)
            for (const text of [data.name, data.status]) {
                const label = findText(view, text)
                verify(label, text)
                verify(label.width > 0, text + " is drawn with a width")
            }
            verify(view.width <= 260, "the box keeps to 260")
            verify(findText(view, data.name).width >= Math.min(findText(view, data.name).implicitWidth, 150),
                   "a name takes the room it has")
        }
    }
}
