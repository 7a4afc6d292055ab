import QtQuick
import QtTest
import Dwen

// The focus ring of a clickable row is drawn over the row, whatever the row is filled with: a
// selected row's colour and a row's content never hide it.
Item {
    id: root
    width: 400
    height: 200

    Column {
        x: 20; y: 20
        spacing: 20
        // Filled as a selected sidebar row is, with text over the clickable.
        Rectangle {
            id: filled
            objectName: "filled"
            width: 300; height: 34
            radius: 10
            color: Theme.selected_bg
            Clickable { radius: 10; name: "general" }
            Text { x: 12; anchors.verticalCenter: parent.verticalCenter; text: "general" }
        }
        Rectangle {
            id: plain
            objectName: "plain"
            width: 300; height: 34
            radius: 10
            color: "transparent"
            Clickable { radius: 10; name: "random" }
        }
    }

    TestCase {
        name: "ClickableRing"
        when: windowShown

        // The colour drawn in the middle of the row's left edge, where the ring stands.
        function edgeColour(row) {
            const image = grabImage(root)
            const at = row.mapToItem(root, 1, row.height / 2)
            return image.pixel(Math.round(at.x), Math.round(at.y))
        }
        function near(a, b) {
            return Math.abs(a.r - b.r) < 0.06 && Math.abs(a.g - b.g) < 0.06 && Math.abs(a.b - b.b) < 0.06
        }

        function test_the_ring_shows_over_the_row_data() {
            return [{ tag: "a filled row", row: "filled" }, { tag: "a plain row", row: "plain" }]
        }
        function test_the_ring_shows_over_the_row(data) {
            const row = data.row === "filled" ? filled : plain
            mouseClick(root, 390, 190)    // no ring after a pointer press
            const before = edgeColour(row)
            verify(!near(before, Theme.accent), "no ring yet")
            // Reached with Tab, at least one key.
            let steps = 0
            do {
                keyClick(Qt.Key_Tab)
            } while (!row.children[0].activeFocus && ++steps < 4)
            verify(row.children[0].activeFocus, "the row's clickable has the keyboard")
            tryVerify(() => near(edgeColour(row), Theme.accent), 2000,
                      "the ring is drawn on the row's edge")
        }
    }
}
