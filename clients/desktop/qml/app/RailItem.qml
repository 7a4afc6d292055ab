import QtQuick
import QtQuick.Controls.Basic
import Dwen

// One cell of the server rail: 48 high, its content centred, the selection pill at the left
// edge, a tooltip, and a click. Its element id is its objectName.
Item {
    id: item
    property string tooltip
    property bool selected: false
    property bool unread: false
    readonly property bool hovered: area.containsMouse
    default property alias content: holder.data
    signal clicked()

    width: parent ? parent.width : 72
    height: 48

    // A stop of the keyboard's focus chain: Space or Return clicks it, Up and Down step to the
    // cell above or below. It reads as its tooltip (the server's name) and `badge`.
    property string badge
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTab
    Accessible.name: badge.length > 0 ? tooltip + ", " + badge : tooltip
    Accessible.focusable: true
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: item.clicked()
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            item.clicked()
        } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            event.accepted = true
            const next = item.nextItemInFocusChain(event.key === Qt.Key_Down)
            if (next && next.railCell === true)
                next.forceActiveFocus(Qt.TabFocusReason)
        }
    }
    // Marks the cells for one another's arrow keys.
    readonly property bool railCell: true

    Item {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 4

        Rectangle {
            objectName: item.objectName + "-pill"
            anchors.verticalCenter: parent.verticalCenter
            x: -radius
            width: 4 + radius
            radius: 4
            height: item.selected ? 36 : item.hovered ? 20 : item.unread ? 8 : 0
            visible: height > 0
            color: Theme.text_primary
        }
    }

    Item {
        id: holder
        anchors.centerIn: parent
        width: childrenRect.width
        height: childrenRect.height
    }

    // Takes its own presses, so the rail's title-bar handling never moves the window from here.
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: item.clicked()
    }

    // The focus ring, round as the cell's tile.
    Rectangle {
        anchors.centerIn: parent
        width: 48
        height: 48
        radius: 16
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        visible: item.activeFocus && KeyFocus.ringShown
    }

    // The tooltip holds the server's own name: drawn as plain text, never as markup. It shows
    // under the pointer and while the keyboard is on the cell.
    TipPopup {
        objectName: item.objectName + "-tooltip"
        visible: (area.containsMouse || (item.activeFocus && KeyFocus.ringShown))
                 && item.tooltip.length > 0
        text: item.tooltip
    }
}
