import QtQuick
import Dwen

// An icon-only button; it takes its presses, so it never moves the window. It takes the
// keyboard's focus in its turn (Space or Return clicks) and reads as `name`, the text its
// tooltip shows or would show.
Rectangle {
    id: button
    property string icon
    property int iconSize: 18
    property string name
    // The pointer over the button; a button that acts on a click shows the pointing hand.
    property alias cursorShape: area.cursorShape
    signal clicked()

    implicitWidth: 34
    implicitHeight: 34
    width: implicitWidth
    height: implicitHeight
    radius: 10
    color: "transparent"
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.focusable: true
    Accessible.onPressAction: button.clicked()
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            button.clicked()
        }
    }

    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: button.iconSize
        color: Theme.text_muted
    }

    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onClicked: button.clicked()
    }

    FocusRing { control: button }
}
