import QtQuick
import Dwen

// The outlined button. Its element id is its objectName, static or made with Ui.dynamicId.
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

    Clickable {
        hoverColor: Theme.hover_bg
        radius: button.radius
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
}
