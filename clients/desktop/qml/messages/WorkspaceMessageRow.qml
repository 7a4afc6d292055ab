import QtQuick
import Dwen

// The delegate of a workspace message list: the entry drawn from the list's `row` role, the row
// its list keeps for the message and brings up to date in place when what it is made of changes.
MessageEntry {
    id: delegateRow
    required property var model
    property var messages         // the WorkspaceMessages
    property bool thread: false

    width: ListView.view ? ListView.view.width : 0
    // Put aside for reuse, it is no stop of the keyboard (see KeyFocus).
    property bool pooled: false
    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false
    rows: messages
    // Only a list that keeps the row under the pointer (MessageListView) is a host.
    hoverHost: ListView.view && ListView.view.hoveredRowId !== undefined ? ListView.view : null
    row: model.messageRow || null
}
