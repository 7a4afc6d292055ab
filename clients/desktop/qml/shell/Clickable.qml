import QtQuick
import Dwen

// Makes its parent clickable: pointing-hand cursor, the hover colour as background while the
// pointer is over it, and the press taken (so it never moves the window).
Rectangle {
    id: clickable
    property color hoverColor: Theme.hover_bg
    readonly property bool hovered: area.containsMouse
    readonly property bool containsMouse: area.containsMouse
    signal clicked()

    anchors.fill: parent
    z: -1
    color: area.containsMouse ? hoverColor : "transparent"

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: clickable.clicked()
    }
}
