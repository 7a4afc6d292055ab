import QtQuick
import Dwen

// A dialog's error line: the last failure's text in the danger colour; nothing when empty.
Text {
    property string message
    objectName: "dialog-error"
    visible: message.length > 0
    width: parent ? parent.width : implicitWidth
    text: message
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.family: Theme.fontFamily
    font.pointSize: 10.125 // 13.5 px at the 96 dpi of logical pixels
    color: Theme.danger
}
