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
    font.pointSize: Theme.px(13.5)
    color: Theme.danger
}
