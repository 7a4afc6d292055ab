import QtQuick
import Qt5Compat.GraphicalEffects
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

    RectangularGlow {
        anchors.fill: face
        anchors.topMargin: 1
        visible: tab.selected
        glowRadius: 2
        spread: 0
        cornerRadius: face.radius + glowRadius
        color: Qt.rgba(0, 0, 0, 0.1)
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
