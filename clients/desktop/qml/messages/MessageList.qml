import QtQuick
import QtQuick.Controls.Basic
import Dwen

// A conversation's or a thread's messages, built only for the rows in view, kept at the bottom.
ListView {
    id: list
    property var rows: model        // a MessageRows
    property var opener: LinkOpener

    clip: true
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}
    delegate: MessageEntry {
        required property var model
        width: ListView.view.width
        row: model.row
        rows: list.rows
        opener: list.opener
    }
    onCountChanged: positionViewAtEnd()
}
