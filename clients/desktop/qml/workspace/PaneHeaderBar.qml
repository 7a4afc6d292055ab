import QtQuick
import Dwen

// The header bar of a right-hand column (pane, thread panel, list views), which is also the
// window's title bar above that column.
Rectangle {
    id: bar
    property bool showLeftControls: true
    property bool showRightControls: true
    property int cornerRadius: 0
    default property alias content: windowBar.content

    implicitHeight: 59
    height: 59
    color: Theme.border

    WindowBar {
        id: windowBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 58
        color: Theme.app_bg
        showLeftControls: bar.showLeftControls
        showRightControls: bar.showRightControls
        rightPadding: 6
    }
}
