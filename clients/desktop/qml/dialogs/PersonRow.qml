import QtQuick
import Dwen

// One person to pick: avatar, name and handle; a chosen one is marked and shows a close mark.
Item {
    id: row
    property personRow person
    property bool chosen: false
    property string trailingIcon: chosen ? "close" : ""
    signal clicked()
    width: parent ? parent.width : 0
    height: 42

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: row.chosen ? Theme.selected_bg : "transparent"
    }
    Clickable {
        radius: 10
        role: Accessible.ListItem
        name: row.person.display_name + ", @" + row.person.handle
        onClicked: row.clicked()
    }
    Row {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Avatar {
            anchors.verticalCenter: parent.verticalCenter
            size: 28
            seed: row.person.id
            user: row.person
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.person.display_name
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: 600
            color: Theme.text_primary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "@" + row.person.handle
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.text_muted
        }
    }
    Icon {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        visible: row.trailingIcon.length > 0
        name: row.trailingIcon
        size: 16
        color: Theme.text_muted
    }
}
