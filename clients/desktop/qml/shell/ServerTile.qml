import QtQuick
import Dwen

// A server's icon square: its image scaled to cover and cropped, or a letter tile of its name
// on the colour its host picks.
Item {
    id: tile
    property string name
    property string address
    property var image: null
    property bool hasImage: false
    property int size: 44
    property real radius: 14

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.fill: parent
        visible: !tile.hasImage
        radius: tile.radius
        color: Servers.tileColor(tile.address)

        Text {
            anchors.centerIn: parent
            text: Ui.initials(tile.name)
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: tile.size * 0.38
            font.weight: 700
            color: "#ffffff"
        }
    }

    ServerIcon {
        id: icon
        anchors.fill: parent
        visible: tile.hasImage
        radius: tile.radius
    }

    Binding {
        target: icon
        property: "image"
        value: tile.image
        when: tile.hasImage
    }
}
