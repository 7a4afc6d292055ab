import QtQuick
import Dwen

// One attachment waiting in the composer: its name, its state and its remove button.
Rectangle {
    id: item
    required property var trayId
    required property string name
    required property string status
    required property bool failed
    required property string removeId
    signal remove(var id)

    width: Math.min(260, content.implicitWidth + 20)
    height: content.implicitHeight + 12
    radius: 10
    color: Theme.surface_muted
    border.width: 1
    border.color: Theme.border

    Row {
        id: content
        x: 10; y: 6
        spacing: 8
        Icon { anchors.verticalCenter: parent.verticalCenter; name: "file"; size: 18; color: Theme.text_muted }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            // From the texts' own widths: theirs follow the column, so its implicit width would
            // follow them back and come to nothing.
            width: Math.min(Math.max(nameText.implicitWidth, statusText.implicitWidth),
                            260 - 20 - 18 - 22 - 16)
            Text {
                id: nameText
                width: parent.width
                text: item.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: 600
                color: Theme.text_primary
            }
            Text {
                id: statusText
                objectName: "tray-status-" + item.trayId
                width: parent.width
                text: item.status
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: item.failed ? Theme.danger : Theme.text_muted
            }
        }
        Rectangle {
            id: removeButton
            objectName: item.removeId
            anchors.verticalCenter: parent.verticalCenter
            width: 22; height: 22
            radius: 6
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: Ui.t("Remove") + ", " + item.name
            Accessible.focusable: true
            Accessible.onPressAction: item.remove(item.trayId)
            Keys.onPressed: (event) => {
                if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                    event.accepted = true
                    item.remove(item.trayId)
                }
            }
            color: removeArea.containsMouse ? Theme.hover_bg : "transparent"
            Icon { anchors.centerIn: parent; name: "close"; size: 14; color: Theme.accent }
            MouseArea {
                id: removeArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: item.remove(item.trayId)
            }
            FocusRing { control: removeButton }
        }
    }
}
