import QtQuick

// Put inside an element that must not move the window: it takes left presses over its parent,
// so an enclosing title-bar area neither arms a move nor counts a double click from them.
MouseArea {
    anchors.fill: parent
    acceptedButtons: Qt.LeftButton
}
