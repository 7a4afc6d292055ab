import QtQuick
import QtQuick.Layouts
import Dwen

// One conversation of the sidebar: its icon or the other member's avatar, its name in the
// weight of its state, and the count of mentions.
Rectangle {
    id: convRow
    property sidebarRow row
    property color ringColor: Theme.sidebar_bg
    readonly property bool open: row.open
    signal clicked()

    objectName: row.elementId
    implicitHeight: 20 + 14
    radius: 10
    color: open ? Theme.selected_bg : "transparent"

    MarkerBar { visible: convRow.open; color: Theme.accent }
    Clickable {
        radius: 10
        role: Accessible.ListItem
        name: convRow.row.badge > 0 ? convRow.row.title + ", " + convRow.row.badge
                                    : convRow.row.title
        hoverColor: convRow.open ? Theme.selected_bg : Theme.hover_bg
        onClicked: convRow.clicked()
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 10
        Item {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Icon {
                visible: convRow.row.icon !== ""
                anchors.centerIn: parent
                name: convRow.row.icon
                size: 16
                color: Theme.text_muted
            }
            Avatar {
                visible: convRow.row.icon === ""
                size: 20
                seed: convRow.row.memberSeed
                user: convRow.row.memberKnown ? convRow.row.member : null
                PresenceDot {
                    size: 9
                    ringColor: convRow.ringColor
                    active: convRow.row.memberActive
                }
            }
        }
        Text {
            objectName: convRow.objectName + "-title"
            Layout.fillWidth: true
            text: convRow.row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pointSize: Theme.px(13.5)
            font.weight: convRow.row.weight
            color: convRow.open || convRow.row.unread ? Theme.text_primary : Theme.text_muted
        }
        Rectangle {
            objectName: convRow.objectName + "-badge"
            visible: convRow.row.badge > 0
            Layout.preferredWidth: Math.max(20, badge.implicitWidth + 12)
            Layout.preferredHeight: badge.implicitHeight + 2
            radius: 9999
            color: Theme.accent_fill
            Text {
                id: badge
                anchors.centerIn: parent
                text: String(convRow.row.badge)
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: 600
                color: Theme.on_accent
            }
        }
    }
}
