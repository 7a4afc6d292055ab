import QtQuick
import Dwen

// The icon buttons of a message's hover actions. A row makes its bar when the bar first shows
// (the row hovered, or the keyboard's focus in it), and keeps it from then on.
Item {
    id: bar
    property var actions: []    // rowAction
    signal triggered(int action)

    width: buttons.implicitWidth + 6
    height: 36

    // Two close shadows, both 1 px down: a 3 px blur and a tighter 2 px one.
    Loader {
        Component.onCompleted: setSource("qrc:/Dwen/shell/ShadowPair.qml", {
            source: frame, wideName: "hover-bar-shadow-wide", closeName: "hover-bar-shadow-close",
            wideOffset: 1, wideRadius: 3, closeOffset: 1, closeRadius: 2
        })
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
                required property rowAction modelData
                id: action
                objectName: modelData.id
                width: 30; height: 30
                radius: 8
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: action.modelData.tooltip
                Accessible.focusable: true
                Accessible.onPressAction: bar.triggered(action.modelData.action)
                Keys.onPressed: (event) => {
                    if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                        event.accepted = true
                        bar.triggered(action.modelData.action)
                    }
                }
                color: area.containsMouse ? Theme.hover_bg : "transparent"
                Icon { anchors.centerIn: parent; name: action.modelData.icon; size: 17; color: Theme.text_muted }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: bar.triggered(action.modelData.action)
                }
                // The area above takes the hover: the tip follows it.
                Tooltip {
                    objectName: action.modelData.id + "-tip"
                    text: action.modelData.tooltip
                    area: area
                    focused: action.activeFocus && KeyFocus.ringShown
                }
                FocusRing { control: action }
            }
        }
    }
}
