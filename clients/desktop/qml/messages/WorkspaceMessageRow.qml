import QtQuick
import Dwen

// The delegate of a workspace message list: the entry built from the list's row by the
// workspace's WorkspaceMessages.
MessageEntry {
    id: delegateRow
    required property int index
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
    // Built again only when what it is made of changes: the entry's revision (the entry, the one
    // before it, being the last), the row it stands for, and the palette (the bodies' runs carry
    // its colours). A thread's root row also reads the number of replies under it.
    row: messages ? messages.row(ListView.view.model, index, thread, model.revision,
                                 Theme.text_primary,
                                 thread && index === 0 ? ListView.view.count : 0)
                  : ({})
}
