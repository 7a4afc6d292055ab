import QtQuick
import Dwen

// Makes its parent clickable: pointing-hand cursor, the hover colour as background while the
// pointer is over it, and the press taken (so it never moves the window). It is a stop of the
// keyboard's focus chain: the focus ring on its edge, Space or Return clicks, and `name` (with
// `role`) is what assistive technology reads.
Rectangle {
    id: clickable
    property color hoverColor: Theme.hover_bg
    property string name
    property int role: Accessible.Button
    readonly property bool hovered: area.containsMouse
    readonly property bool containsMouse: area.containsMouse
    signal clicked()

    anchors.fill: parent
    z: -1
    color: area.containsMouse ? hoverColor : "transparent"
    activeFocusOnTab: true

    Accessible.role: role
    Accessible.name: name
    Accessible.focusable: true
    // Inside a control that takes the focus itself, the control is what is read.
    Accessible.ignored: !clickable.activeFocusOnTab
    Accessible.onPressAction: clickable.clicked()
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            clickable.clicked()
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: clickable.clicked()
    }

    // Drawn over the parent's content: the clickable itself lies under it, and under the
    // parent's own fill (a selected row's colour would hide the ring).
    FocusRing { parent: clickable.parent; control: clickable; z: 100 }
}
