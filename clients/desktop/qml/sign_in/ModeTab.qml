import QtQuick
import Dwen

// One mode tab of the sign-in card; its untranslated label is its element id.
Item {
    id: tab
    property SignIn signIn
    property bool mode: false
    property string label
    readonly property bool selected: signIn !== null && signIn.creating === mode

    objectName: label
    height: text.implicitHeight + 16

    // The selected tab's soft shadow, 2 px around it and 1 px lower: two rounded layers that
    // fade outwards.
    Item {
        anchors.fill: face
        anchors.topMargin: 1
        visible: tab.selected
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: face.radius + 2
            color: Qt.rgba(0, 0, 0, 0.035)
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -1
            radius: face.radius + 1
            color: Qt.rgba(0, 0, 0, 0.05)
        }
    }

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 9
        color: tab.selected ? Theme.surface : "transparent"
    }

    Text {
        id: text
        anchors.centerIn: parent
        text: Ui.t(tab.label)
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: 600
        color: tab.selected ? Theme.text_primary : Theme.text_muted
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tab.signIn.chooseMode(tab.mode)
    }
}
