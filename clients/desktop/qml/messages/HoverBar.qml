import QtQuick
import Dwen

// The icon buttons of a message's hover actions.
Rectangle {
    id: bar
    property var actions: []    // [{id, icon, tooltip, action}]
    signal triggered(int action)

    width: buttons.implicitWidth + 6
    height: 36
    radius: 10
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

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
                Tooltip { text: modelData.tooltip }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: bar.triggered(modelData.action)
                }
            }
        }
    }
}
