import QtQuick
import Dwen

// One of the five list-view rows of the sidebar; selected while its list view is shown.
Rectangle {
    id: navRow
    property sidebarRow row
    readonly property bool selected: row.selected
    signal clicked()

    objectName: row.elementId
    implicitHeight: label.implicitHeight + 16
    radius: 10
    color: selected ? Theme.selected_bg : "transparent"

    MarkerBar { visible: navRow.selected; color: Theme.accent }
    Clickable {
        radius: 10
        role: Accessible.ListItem
        name: navRow.row.label
        hoverColor: navRow.selected ? Theme.selected_bg : Theme.hover_bg
        onClicked: navRow.clicked()
    }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 10
        spacing: 11
        Icon { name: navRow.row.icon; size: 18; color: Theme.text_muted }
        Text {
            id: label
            text: navRow.row.label
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: 500
            color: navRow.selected ? Theme.text_primary : Theme.text_muted
        }
    }
}
