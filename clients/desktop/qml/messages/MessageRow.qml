import QtQuick
import QtQuick.Window
import Dwen

// One ordinary message: avatar (or, grouped, a gutter whose time shows under the pointer),
// header, body, "(edited)", files, reaction chips, thread summary and the hover bar; tinted
// amber when it names the reader.
Rectangle {
    id: rowItem
    property MessageRowData row: null
    property var rows: null          // the list's WorkspaceMessages: clicks go there
    property var opener: LinkOpener
    // The list this row is drawn in, which holds the one row under the pointer: a delegate the
    // list reuses after a scroll may still believe it is hovered, and only the list's row is.
    property var hoverHost: null
    readonly property bool hovered: hover.hovered
                                    && (hoverHost === null || hoverHost.hoveredRowId === row.id)

    objectName: "msg-" + row.id
    // A stop of the keyboard's focus chain, read as its author, time and text (and the mark by
    // the name, if any); Up and Down step to the message above or below. Tab goes on through the
    // mark, the links of the text, the files, chips and thread summary, then the actions, which
    // show while the focus is in the row as they do under the pointer; Shift+Tab comes back
    // through the same stops the other way (KeyFocus shows the actions for it).
    activeFocusOnTab: true
    readonly property bool messageRow: true
    readonly property bool hidesStops: true
    property bool stopsRevealed: false
    readonly property bool focusInside: {
        for (let at = rowItem.Window.activeFocusItem; at; at = at.parent) {
            if (at === rowItem)
                return true
        }
        return false
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: {
        let name = ""
        for (const part of [row.authorName, row.clock, row.shownText || row.plainText || row.notice]) {
            if (part.length > 0)
                name = name.length > 0 ? name + ", " + part : part
        }
        return name
    }
    Accessible.description: row.trustMark
    Accessible.focusable: true
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Up && event.key !== Qt.Key_Down)
            return
        event.accepted = true
        const forward = event.key === Qt.Key_Down
        let next = KeyFocus.next(rowItem, forward)
        for (let steps = 0; next && next !== rowItem && steps < 200; ++steps) {
            if (next.messageRow === true) {
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                return
            }
            next = KeyFocus.next(next, forward)
        }
    }
    height: content.implicitHeight + (row.grouped ? 4 : 12)
    color: hovered ? Theme.message_hover_bg : (row.tint ? Theme.mention_bg : "transparent")

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (rowItem.hoverHost === null)
                return
            if (hovered)
                rowItem.hoverHost.hoveredRowId = rowItem.row.id
            else if (rowItem.hoverHost.hoveredRowId === rowItem.row.id)
                rowItem.hoverHost.hoveredRowId = null
        }
    }

    // The amber bar of a tinted row; its content stays where an untinted row puts it.
    Rectangle {
        visible: rowItem.row.tint && !rowItem.hovered
        width: 3
        height: parent.height
        color: Qt.rgba(230 / 255, 167 / 255, 0, 1)
    }

    Row {
        id: content
        x: 20
        y: rowItem.row.grouped ? 1 : 7
        width: rowItem.width - 40
        spacing: 10

        Item {
            id: leading
            width: 36
            height: rowItem.row.grouped ? 22 : 38
            Avatar {
                visible: !rowItem.row.grouped
                y: 2
                size: 36
                user: rowItem.row.author ? rowItem.row.author : null
                seed: rowItem.row.authorSeed
            }
            Text {
                objectName: "gutter-" + rowItem.row.id
                visible: rowItem.row.grouped
                anchors.right: parent.right
                height: 22
                verticalAlignment: Text.AlignVCenter
                text: rowItem.row.clock
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: rowItem.hovered ? Theme.text_faint : "transparent"
            }
        }

        Column {
            id: main
            width: content.width - 46
            spacing: 0

            Row {
                visible: !rowItem.row.grouped
                spacing: 7
                Text {
                    id: authorText
                    objectName: "author-" + rowItem.row.id
                    text: rowItem.row.authorName
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: 700
                    color: Theme.text_primary
                }
                MadeWhenShown {
                    anchors.verticalCenter: authorText.verticalCenter
                    shows: rowItem.row.trustMark.length > 0
                    sourceComponent: TrustMark {
                        id: mark
                        // Read here, so that the bindings below read their own item.
                        readonly property MessageRowData message: rowItem.row
                        objectName: "trust-mark-" + mark.message.id
                        words: mark.message.trustMark
                        changedKeys: mark.message.trustMarkChanged
                    }
                }
                Text {
                    anchors.baseline: authorText.baseline
                    text: rowItem.row.clock
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: Theme.text_faint
                }
            }

            RichBody {
                visible: rowItem.row.bodyKind === "rich"
                width: main.width
                blocks: rowItem.row.blocks
                me: rowItem.row.me
                opener: rowItem.opener
            }
            Text {
                visible: rowItem.row.bodyKind === "text"
                width: main.width
                text: rowItem.row.plainText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 15
                color: Theme.text_primary
            }
            // A message that could not be read: its notice, and "Try again" where its sender's
            // keys may yet be read.
            MadeWhenShown {
                width: main.width
                shows: rowItem.row.bodyKind === "notice"
                sourceComponent: Column {
                    id: notice
                    // Read here, so that the bindings below read their own item.
                    readonly property MessageRowData message: rowItem.row
                    spacing: 0
                    Text {
                        objectName: "notice-" + notice.message.id
                        width: parent.width
                        text: notice.message.notice
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.italic: true
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 22.5
                        color: Theme.text_faint
                    }
                    PlainButton {
                        objectName: "retry-keys-" + notice.message.id
                        visible: notice.message.canRetry
                        label: Ui.t("Try again")
                        onClicked: if (rowItem.rows) rowItem.rows.retryKeys(notice.message.conversationId)
                    }
                }
            }
            Text {
                objectName: "edited-" + rowItem.row.id
                visible: rowItem.row.edited
                text: Ui.t("(edited)")
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.text_faint
            }

            MadeWhenShown {
                shows: rowItem.row.fileCount > 0
                sourceComponent: Column {
                    id: fileList
                    // Read here, so that the bindings below read their own item.
                    readonly property MessageRowData message: rowItem.row
                    topPadding: 6
                    spacing: 6
                    Repeater {
                        // By number, so that a file that changed (its preview decoded) keeps its
                        // item.
                        model: fileList.message.fileCount
                        delegate: MessageAttachment {
                            required property int index
                            file: fileList.message.files[index]
                            onClicked: (reveal) => {
                                if (rowItem.rows)
                                    rowItem.rows.openFile(fileList.message.id, file.id, reveal)
                            }
                        }
                    }
                }
            }

            MadeWhenShown {
                width: main.width
                shows: rowItem.row.reactionCount > 0
                sourceComponent: Flow {
                    id: chipList
                    // Read here, so that the bindings below read their own item.
                    readonly property MessageRowData message: rowItem.row
                    topPadding: 5
                    spacing: 5
                    Repeater {
                        // By number, so that a chip whose count changed keeps its item.
                        model: chipList.message.reactionCount
                        delegate: ReactionChip {
                            required property int index
                            chip: chipList.message.reactions[index]
                            onToggled: (emoji, add) => {
                                if (rowItem.rows)
                                    rowItem.rows.toggleReaction(chipList.message.id, emoji, add)
                            }
                        }
                    }
                }
            }

            MadeWhenShown {
                shows: rowItem.row.threadSummary
                sourceComponent: Item {
                    id: thread
                    // Read here, so that the bindings below read their own item.
                    readonly property MessageRowData message: rowItem.row
                    width: summary.implicitWidth + 12
                    height: summary.implicitHeight + 12
                    Rectangle {
                        id: summaryBox
                        objectName: "thread-" + thread.message.id
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: thread.message.replyCount + ", " + thread.message.lastReply
                        Accessible.focusable: true
                        Accessible.onPressAction: if (rowItem.rows) rowItem.rows.openThread(thread.message.conversationId, thread.message.id)
                        Keys.onPressed: (event) => {
                            if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                                event.accepted = true
                                if (rowItem.rows) rowItem.rows.openThread(thread.message.conversationId, thread.message.id)
                            }
                        }
                        y: 4
                        width: summary.implicitWidth + 12
                        height: summary.implicitHeight + 8
                        radius: 8
                        color: summaryArea.containsMouse ? Theme.surface : "transparent"
                        Row {
                            id: summary
                            x: 4; y: 4
                            spacing: 8
                            Row {
                                spacing: 3
                                Repeater {
                                    model: thread.message.repliers
                                    delegate: Avatar {
                                        required property rowReplier modelData
                                        size: 22
                                        seed: modelData.seed
                                        user: modelData.user ? modelData.user : null
                                    }
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: thread.message.replyCount
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                                font.weight: 700
                                color: Theme.accent_text
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: text.length > 0
                                text: thread.message.lastReply
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pointSize: Theme.px(12.5)
                                color: Theme.text_faint
                            }
                        }
                        MouseArea {
                            id: summaryArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: if (rowItem.rows) rowItem.rows.openThread(thread.message.conversationId, thread.message.id)
                        }
                        FocusRing { control: summaryBox }
                    }
                }
            }
        }
    }

    MadeWhenShown {
        shows: (rowItem.hovered || rowItem.focusInside || rowItem.stopsRevealed)
               && rowItem.row.actionCount > 0
        anchors.right: parent.right
        anchors.rightMargin: 20
        y: -14
        z: 2
        sourceComponent: HoverBar {
            id: bar
            // Read here, so that the bindings below read their own item.
            readonly property MessageRowData message: rowItem.row
            objectName: "hover-bar-" + bar.message.id
            actions: bar.message.actions
            onTriggered: (action) => { if (rowItem.rows) rowItem.rows.runAction(action, bar.message.id) }
        }
    }

    FocusRing { control: rowItem }
}
