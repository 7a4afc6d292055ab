import QtQuick
import Dwen

// One person of the server; a click on anyone but oneself opens a direct message.
Rectangle {
    id: person
    property personCard card
    readonly property bool own: card.own
    signal clicked()

    objectName: card.elementId
    width: 208
    implicitHeight: column.implicitHeight + 32
    radius: 14
    color: "transparent"
    border.width: 1
    border.color: Theme.border
    Clickable {
        visible: !person.own
        radius: 14
        role: Accessible.ListItem
        name: person.card.name
        onClicked: person.clicked()
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 4
        Avatar {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 56
            seed: person.card.userSeed
            user: person.card.user
            PresenceDot { size: 14; ringColor: Theme.content_bg; active: person.card.active }
        }
        Item { width: 1; height: 6 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: person.card.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pointSize: Theme.px(14.5)
            font.weight: 600
            color: Theme.text_primary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: person.card.second
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.text_muted
        }
    }
}
