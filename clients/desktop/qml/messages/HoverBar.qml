import QtQuick
import Qt5Compat.GraphicalEffects
import Dwen

// The icon buttons of a message's hover actions.
Item {
    id: bar
    property var actions: []    // [{id, icon, tooltip, action}]
    signal triggered(int action)

    width: buttons.implicitWidth + 6
    height: 36

    // Two close shadows, both 1 px down: a 3 px blur and a tighter 2 px one.
    DropShadow {
        objectName: "hover-bar-shadow-wide"
        anchors.fill: frame
        source: frame
        verticalOffset: 1
        radius: 3
        samples: 7
        color: Qt.rgba(0, 0, 0, 0.10)
    }
    DropShadow {
        objectName: "hover-bar-shadow-close"
        anchors.fill: frame
        source: frame
        verticalOffset: 1
        radius: 2
        samples: 5
        spread: 0
        color: Qt.rgba(0, 0, 0, 0.10)
    }
    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 10
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
    }

    Row {
        id: buttons
        x: 3; y: 3
        spacing: 2
        Repeater {
            model: bar.actions
            delegate: Rectangle {
                required property var modelData
                objectName: modelData.id
                width: 30; height: 30
                radius: 8
                color: area.containsMouse ? Theme.hover_bg : "transparent"
                Icon { anchors.centerIn: parent; name: modelData.icon; size: 17; color: Theme.text_muted }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: bar.triggered(modelData.action)
                }
                // The area above takes the hover: the tip follows it.
                Tooltip {
                    objectName: modelData.id + "-tip"
                    text: modelData.tooltip
                    area: area
                }
            }
        }
    }
}
