import QtQuick
import Dwen

// Sits 2 px beyond the lower right corner of its parent: filled when active, a ring otherwise.
Rectangle {
    property bool active: false
    property color ringColor: Theme.surface
    property int size: 10
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.rightMargin: -2
    anchors.bottomMargin: -2
    width: size
    height: size
    radius: 9999
    border.width: 2
    color: active ? Theme.success : ringColor
    border.color: active ? ringColor : Theme.text_faint
}
