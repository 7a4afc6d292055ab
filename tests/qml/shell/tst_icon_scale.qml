import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import QtTest
import Dwen

// Icons keep their logical size at every scale: in a layout (as a title row with its kind icon)
// an icon takes size × size, not the device pixels its picture is drawn with. qml.shell runs
// this at a scale of 1, qml.shell.x1.5 and qml.shell.x2 at 1.5 and 2.
Item {
    id: root
    width: 400
    height: 200

    Component {
        id: titleRow
        RowLayout {
            property int iconSize
            property alias icon: kind
            property alias title: title
            spacing: 6
            Icon { id: kind; name: "hash"; size: parent.iconSize; color: Theme.text_muted }
            Text {
                id: title
                Layout.fillWidth: true
                text: "general"
                textFormat: Text.PlainText
                font.pixelSize: 17
            }
        }
    }

    Component {
        id: iconColumn
        ColumnLayout {
            property int iconSize
            property alias icon: kind
            spacing: 0
            Icon { id: kind; name: "lock"; size: parent.iconSize }
        }
    }

    TestCase {
        name: "IconScale"
        when: windowShown

        function test_the_run_draws_at_its_scale() {
            compare(Screen.devicePixelRatio, testScale)
        }

        function test_an_icon_in_a_layout_keeps_its_size_data() {
            // Odd sizes make a fractional number of device pixels at 1.5.
            return [
                { tag: "row, 19", layout: titleRow, size: 19 },
                { tag: "row, 16", layout: titleRow, size: 16 },
                { tag: "row, 13", layout: titleRow, size: 13 },
                { tag: "column, 17", layout: iconColumn, size: 17 },
            ]
        }

        function test_an_icon_in_a_layout_keeps_its_size(data) {
            const row = createTemporaryObject(data.layout, root, { width: 300, iconSize: data.size })
            tryCompare(row.icon, "status", Image.Ready)
            compare(row.icon.implicitWidth, data.size)
            compare(row.icon.implicitHeight, data.size)
            compare(row.icon.width, data.size)
            compare(row.icon.height, data.size)
            // The layout around it makes room for that size and no more.
            if (row.title !== undefined) {
                compare(row.title.x, data.size + 6)
            } else {
                compare(row.implicitWidth, data.size)
                compare(row.implicitHeight, data.size)
            }
        }
    }
}
