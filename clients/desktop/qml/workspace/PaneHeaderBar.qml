import QtQuick
import Dwen

// The header bar of a right-hand column (pane, thread panel, list views), which is also the
// window's title bar above that column. Its top-right corner follows `cornerRadius`.
Item {
    id: bar
    property bool showLeftControls: true
    property bool showRightControls: true
    property int cornerRadius: 0
    default property alias content: windowBar.content

    implicitHeight: 59
    height: 59

    // The 1 px border below, under the bar's own fill.
    CornerFill {
        anchors.fill: parent
        color: Theme.border
        radius: bar.cornerRadius
        bottomRight: false
    }
    CornerFill {
        objectName: "header-bar-fill"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 58
        color: Theme.app_bg
        radius: bar.cornerRadius
        bottomRight: false
    }

    WindowBar {
        id: windowBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 58
        showLeftControls: bar.showLeftControls
        showRightControls: bar.showRightControls
        rightPadding: 6
    }
}
