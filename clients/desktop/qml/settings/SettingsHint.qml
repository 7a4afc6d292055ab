import QtQuick
import Dwen

// An explanatory line of a settings page: 13 px in the secondary colour, wrapped.
Text {
    width: parent ? parent.width : implicitWidth
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.family: Theme.fontFamily
    font.pixelSize: 13
    color: Theme.text_muted
}
