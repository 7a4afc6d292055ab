import QtQuick
import Dwen

// A section heading: the text upper-cased, small and bold.
Text {
    property string label
    text: Ui.upper(label)
    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: 11
    font.weight: 700
    color: Theme.text_muted
}
