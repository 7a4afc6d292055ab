import QtQuick
import Dwen

// One entry of a message list: the day separator, the system line or the row, and under a
// thread's root the divider that counts its replies.
Column {
    id: entry
    property MessageRowData row: null
    property var rows: null
    property var opener: LinkOpener
    property var hoverHost: null    // see MessageRow

    // None while a list gives no row for the entry.
    readonly property bool hasRow: row ? true : false
    readonly property bool hasSeparator: hasRow && row.separator.length > 0
    readonly property bool isSystem: hasRow && row.system
    readonly property bool hasDivider: hasRow && row.divider.length > 0
    topPadding: hasRow && row.first ? 12 : 0
    bottomPadding: hasRow && row.last ? 6 : 0

    // The parts an entry does not have are not made: a row has no system line, a system line
    // no row, and most entries neither day separator nor thread divider. The separator, the
    // system line and the divider are made from the row handed in as their one model item, so
    // that they read nothing from outside themselves.
    Repeater {
        model: entry.hasSeparator ? [entry.row] : []
        delegate: Item {
            id: separator
            required property MessageRowData modelData
            width: parent ? parent.width : 0
            height: pill.height + 18
            Rectangle {
                x: 0; y: 14 + pill.height / 2
                width: parent.width; height: 1
                color: Theme.border
            }
            Rectangle {
                id: pill
                objectName: "day-" + separator.modelData.id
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
                    text: separator.modelData.separator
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
    Repeater {
        model: entry.isSystem ? [entry.row] : []
        delegate: Flow {
            id: systemLine
            required property MessageRowData modelData
            objectName: "system-" + modelData.id
            width: parent ? parent.width : 0
            leftPadding: 66
            rightPadding: 20
            topPadding: 3
            bottomPadding: 3
            spacing: 5
            readonly property real room: Math.max(width - leftPadding - rightPadding, 1)

            Piece {
                visible: text.length > 0
                text: systemLine.modelData.systemBefore
            }
            Piece {
                objectName: "system-" + systemLine.modelData.id + "-name"
                visible: text.length > 0
                text: systemLine.modelData.systemName
                font.weight: 700
                color: Theme.text_primary
            }
            Piece {
                objectName: "system-" + systemLine.modelData.id + "-after"
                text: systemLine.modelData.systemAfter
            }
            Piece {
                leftPadding: 3
                text: systemLine.modelData.clock
                size: 12
                color: Theme.text_faint
            }
        }
    }

    Loader {
        active: entry.hasRow && !entry.isSystem
        visible: active
        sourceComponent: MessageRow {
            width: entry.width
            row: entry.row
            rows: entry.rows
            opener: entry.opener
            hoverHost: entry.hoverHost
        }
    }

    Repeater {
        model: entry.hasDivider ? [entry.row] : []
        delegate: Row {
            id: divider
            required property MessageRowData modelData
            objectName: "thread-divider"
            leftPadding: 20
            rightPadding: 20
            topPadding: 6
            bottomPadding: 6
            spacing: 10
            Text {
                id: dividerText
                text: divider.modelData.divider
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(12.5)
                color: Theme.text_muted
            }
            Rectangle {
                anchors.verticalCenter: dividerText.verticalCenter
                width: (divider.parent ? divider.parent.width : 0) - 50 - dividerText.implicitWidth
                height: 1
                color: Theme.border
            }
        }
    }
}
