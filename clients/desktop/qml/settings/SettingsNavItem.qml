import QtQuick
import Dwen

// One row of the account settings' navigation: {id, label, icon, selectable}. The
// pages of "Your account" are clickable; the Emoji row only shows a tooltip.
Rectangle {
    id: item
    property var row: ({})
    property bool selected: false
    signal chosen()

    objectName: row.id !== undefined ? row.id : ""
    implicitHeight: 36
    height: 36
    radius: 10
    color: item.selected ? Theme.selected_bg : "transparent"

    Clickable {
        visible: item.row.selectable === true
        radius: 10
        onClicked: item.chosen()
    }

    NotYetTooltip { visible: item.row.selectable !== true }

    Row {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: item.row.icon !== undefined ? item.row.icon : ""
            size: 18
            color: Theme.text_muted
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: item.row.label !== undefined ? item.row.label : ""
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: 500
            color: item.selected ? Theme.text_primary : Theme.text_muted
        }
    }
}
