import QtQuick

// The selection marker at the left edge of its parent.
Rectangle {
    x: -3
    y: parent.height * 0.2
    width: 3
    height: parent.height * 0.6
    radius: 9999
}
