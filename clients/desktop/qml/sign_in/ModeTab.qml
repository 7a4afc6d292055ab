import QtQuick
import Dwen

// One mode tab of the sign-in card; its untranslated label is its element id.
Item {
    id: tab
    property SignIn signIn
    property bool mode: false
    property string label
    readonly property bool selected: !!signIn && signIn.creating === mode

    objectName: label
    height: text.implicitHeight + 16
    // A stop of the keyboard's focus chain: Space or Return chooses the tab as a click does.
    activeFocusOnTab: true
    readonly property alias radius: face.radius

    Accessible.role: Accessible.PageTab
    Accessible.name: text.text
    Accessible.focusable: true
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: tab.signIn.chooseMode(tab.mode)
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            tab.signIn.chooseMode(tab.mode)
        }
    }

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

    FocusRing { control: tab }
}
