import QtQuick

// Put inside an element that must not move the window: it takes the left presses over its
// parent that nothing of the parent takes itself, so an enclosing title-bar area neither arms a
// move nor counts a double click from them. It lies beneath the parent's other children
// (z: -1), so the buttons and fields it wraps keep their own presses and clicks.
MouseArea {
    anchors.fill: parent
    z: -1
    acceptedButtons: Qt.LeftButton
}
