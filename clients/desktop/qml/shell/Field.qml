import QtQuick
import QtQuick.Controls.Basic
import Dwen

// A labelled single-line input.
Column {
    id: field
    property string label
    property alias text: input.text
    property alias placeholderText: input.placeholderText
    property alias echoMode: input.echoMode
    readonly property alias input: input
    spacing: 8

    Text {
        text: Ui.upper(field.label)
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: 700
        color: Theme.text_muted
    }

    TextField {
        id: input
        width: field.width
        height: 45
        font.family: Theme.fontFamily
        font.pixelSize: 15
        color: Theme.text_primary
        placeholderTextColor: Theme.text_faint
        // Read by assistive technology as its label.
        Accessible.name: field.label
        background: Rectangle {
            radius: 10
            color: Theme.surface_muted
        }
    }
}
