import QtQuick
import Dwen

// One row of the me menu: an accent icon and its label.
Rectangle {
    id: item
    property string icon
    property string label
    property bool chevron: false
    signal clicked()

    implicitHeight: text.implicitHeight + 16
    radius: 9
    color: "transparent"
    Clickable { radius: 9; role: Accessible.MenuItem; name: item.label; onClicked: item.clicked() }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 10
        spacing: 11
        Icon { name: item.icon; size: 18; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
        Text {
            id: text
            text: item.label
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.px(14.5)
            font.weight: 500
            color: Theme.text_muted
        }
    }
    Icon {
        visible: item.chevron
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 10
        name: "chevron-down"
        size: 16
        color: Theme.text_muted
    }
}
