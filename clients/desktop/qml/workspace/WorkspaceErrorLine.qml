import QtQuick
import Dwen

// The workspace's error line: the last failure of a job the person started, in the danger
// colour on a bordered strip; a click dismisses it. Nothing is drawn while the text is empty.
Rectangle {
    id: line
    property string text
    signal dismissed()

    visible: text !== ""
    implicitHeight: visible ? errorText.implicitHeight + 16 : 0
    radius: 10
    color: Theme.surface
    border.width: 1
    border.color: Theme.danger
    Clickable { radius: 10; name: line.text; onClicked: line.dismissed() }
    Text {
        id: errorText
        objectName: line.objectName + "-text"
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 14; rightMargin: 14 }
        text: line.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pointSize: Theme.px(13.5)
        color: Theme.danger
    }
}
