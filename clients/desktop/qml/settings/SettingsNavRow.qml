import QtQuick
import QtQuick.Layouts
import Dwen

// A row of a settings window's navigation column: its icon and label, the selected look from
// SettingsFrameRules, and, where the window makes it clickable, the hover fill and the click.
// Its element id is the English label.
Rectangle {
    id: row
    property string label
    property string icon
    property bool selected: false
    property bool clickable: false
    readonly property bool hovered: area.containsMouse
    readonly property color labelColor: Theme[SettingsFrameRules.navLabelRole(selected)]
    readonly property color iconColor: Theme[SettingsFrameRules.navIconRole(selected)]
    readonly property string fillRole: SettingsFrameRules.navBackgroundRole(selected)
    signal clicked()

    objectName: label
    // A clickable row is a stop of the keyboard's focus chain; Space or Return clicks it.
    activeFocusOnTab: clickable
    Accessible.role: Accessible.PageTab
    Accessible.name: text.text
    Accessible.focusable: clickable
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: if (row.clickable) row.clicked()
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            row.clicked()
        }
    }
    Layout.fillWidth: true
    implicitWidth: content.implicitWidth + 20
    implicitHeight: Math.max(18, text.implicitHeight) + 16
    radius: 10
    color: clickable && hovered ? Theme.hover_bg
                                : (fillRole.length > 0 ? Theme[fillRole] : "transparent")

    Row {
        id: content
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 20
        spacing: 10

        Icon {
            objectName: row.label + "-icon"
            anchors.verticalCenter: parent.verticalCenter
            name: row.icon
            size: 18
            color: row.iconColor
        }
        Text {
            id: text
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 28
            text: Ui.t(row.label)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: 500
            color: row.labelColor
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: row.clickable
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }

    FocusRing { control: row }
}
