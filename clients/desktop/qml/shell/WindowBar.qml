import QtQuick
import QtQuick.Layouts
import Dwen

// A title bar: a title-bar area with the desktop's window controls at its sides and the
// placing view's children in the middle.
Rectangle {
    id: bar
    property bool showLeftControls: false
    property bool showRightControls: false
    property int leftPadding: 0
    property int rightPadding: 0
    default property alias content: middle.data

    color: "transparent"

    DragRegion {
        anchors.fill: parent
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.leftPadding
        anchors.rightMargin: bar.rightPadding
        spacing: 0

        ControlGroup {
            objectName: "window-controls-left"
            leftSide: true
            shown: bar.showLeftControls
            Layout.alignment: Qt.AlignVCenter
        }

        // An Item, not a nested layout: a layout would grow no wider than its children allow.
        Item {
            objectName: "window-bar-middle"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0

            RowLayout {
                id: middle
                anchors.fill: parent
                spacing: 0
            }
        }

        ControlGroup {
            objectName: "window-controls-right"
            leftSide: false
            shown: bar.showRightControls
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
