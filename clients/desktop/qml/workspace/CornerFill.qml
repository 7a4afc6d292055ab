import QtQuick
import Dwen

// A fill whose right-hand corners follow the window's rounded corner: both rounded by `radius`,
// or only the top-right one; the left-hand corners stay square.
Item {
    id: fill
    property color color
    property int radius: 0
    property bool bottomRight: true

    Rectangle {
        anchors.fill: parent
        radius: fill.radius
        color: fill.color
    }
    Rectangle {
        // Squares the left-hand corners.
        visible: fill.radius > 0
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: Math.min(fill.radius, fill.width)
        color: fill.color
    }
    Rectangle {
        // Squares the bottom-right corner when only the top-right one is rounded.
        visible: fill.radius > 0 && !fill.bottomRight
        anchors { right: parent.right; bottom: parent.bottom }
        width: fill.radius
        height: Math.min(fill.radius, fill.height)
        color: fill.color
    }
}
