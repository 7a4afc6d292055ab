import QtQuick
import Dwen

// A person's initials on the colour their id picks.
Rectangle {
    id: avatar
    property var user: null          // a record with display_name, or null
    property double seed: 0          // the user's id
    property int size: 32
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    radius: size * 0.26
    color: Ui.avatarColor(seed)

    Text {
        anchors.centerIn: parent
        text: Ui.initials(avatar.user ? avatar.user.display_name : "?")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: avatar.size * 0.38
        font.weight: 700
        color: "#ffffff"
    }
}
