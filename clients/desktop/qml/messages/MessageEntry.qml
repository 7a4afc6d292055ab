import QtQuick
import Dwen

// One entry of a message list: the day separator, the system line or the row, and under a
// thread's root the divider that counts its replies.
Column {
    id: entry
    property var row: ({})
    property var rows: null
    property var opener: LinkOpener
    property var hoverHost: null    // see MessageRow

    topPadding: row.first ? 12 : 0
    bottomPadding: row.last ? 6 : 0

    // The parts an entry does not have are not made: a row has no system line, a system line
    // no row, and most entries neither day separator nor thread divider.
    Loader {
        active: (entry.row.separator || "").length > 0
        visible: active
        sourceComponent: Item {
            width: entry.width
            height: pill.height + 18
            Rectangle {
                x: 0; y: 14 + pill.height / 2
                width: parent.width; height: 1
                color: Theme.border
            }
            Rectangle {
                id: pill
                objectName: "day-" + entry.row.id
                y: 14
                anchors.horizontalCenter: parent.horizontalCenter
                width: dayText.implicitWidth + 24
                height: dayText.implicitHeight + 6
                radius: 9999
                color: Theme.content_bg
                border.width: 1
                border.color: Theme.border
                Text {
                    id: dayText
                    anchors.centerIn: parent
                    text: entry.row.separator || ""
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.weight: 700
                    color: Theme.text_muted
                }
            }
        }
    }

    // One piece of a system line, wrapping inside the room its line gives.
    component Piece: Text {
        property real size: 13.5
        width: Math.min(implicitWidth, parent && parent.room !== undefined ? parent.room : implicitWidth)
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pointSize: Theme.px(size)
        color: Theme.text_muted
    }

    // The system line wraps within the list's width: each piece wraps inside its own box, and
    // a piece that does not fit after the one before goes to the next line (the clock too).
    Loader {
        active: entry.row.system === true
        visible: active
        sourceComponent: Flow {
            id: systemLine
            objectName: "system-" + entry.row.id
            width: entry.width
            leftPadding: 66
            rightPadding: 20
            topPadding: 3
            bottomPadding: 3
            spacing: 5
            readonly property real room: Math.max(width - leftPadding - rightPadding, 1)

            Piece {
                visible: text.length > 0
                text: entry.row.systemBefore || ""
            }
            Piece {
                objectName: "system-" + entry.row.id + "-name"
                visible: text.length > 0
                text: entry.row.systemName || ""
                font.weight: 700
                color: Theme.text_primary
            }
            Piece {
                objectName: "system-" + entry.row.id + "-after"
                text: entry.row.systemAfter || ""
            }
            Piece {
                leftPadding: 3
                text: entry.row.clock || ""
                size: 12
                color: Theme.text_faint
            }
        }
    }

    Loader {
        active: entry.row.system !== true
        visible: active
        sourceComponent: MessageRow {
            width: entry.width
            row: entry.row
            rows: entry.rows
            opener: entry.opener
            hoverHost: entry.hoverHost
        }
    }

    Loader {
        active: (entry.row.divider || "").length > 0
        visible: active
        sourceComponent: Row {
            objectName: "thread-divider"
            leftPadding: 20
            rightPadding: 20
            topPadding: 6
            bottomPadding: 6
            spacing: 10
            Text {
                id: dividerText
                text: entry.row.divider || ""
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(12.5)
                color: Theme.text_muted
            }
            Rectangle {
                anchors.verticalCenter: dividerText.verticalCenter
                width: entry.width - 50 - dividerText.implicitWidth
                height: 1
                color: Theme.border
            }
        }
    }
}
