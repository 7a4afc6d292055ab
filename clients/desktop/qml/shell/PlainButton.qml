import QtQuick
import Dwen

// The outlined button. Its element id is its objectName, static or made with Ui.dynamicId. It
// takes the keyboard's focus in its turn (Space or Return clicks) and reads as its label.
Rectangle {
    id: button
    property string label
    signal clicked()

    implicitWidth: text.implicitWidth + 24
    implicitHeight: text.implicitHeight + 12
    radius: 9
    color: "transparent"
    border.width: 1
    border.color: Theme.border_strong
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: button.clicked()
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            button.clicked()
        }
    }

    Clickable {
        hoverColor: Theme.hover_bg
        radius: button.radius
        activeFocusOnTab: false
        onClicked: button.clicked()
    }

    Text {
        id: text
        anchors.centerIn: parent
        text: button.label
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: 600
        color: Theme.text_primary
    }

    FocusRing { control: button }
}
