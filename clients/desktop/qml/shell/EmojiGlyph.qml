import QtQuick
import Dwen

// An emoji in the embedded colour emoji font.
Text {
    property string emoji
    property int size: 20
    text: emoji
    textFormat: Text.PlainText
    font.family: Theme.emojiFamily
    font.pixelSize: size
    lineHeightMode: Text.FixedHeight
    lineHeight: size * 1.25
    renderType: Text.NativeRendering
}
