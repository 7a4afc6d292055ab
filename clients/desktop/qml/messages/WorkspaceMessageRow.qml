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
    rows: messages
    // The palette is read too: the bodies' runs carry its colours, so a theme change builds the
    // row again.
    row: messages ? messages.row(ListView.view.model, index, thread, model.reactions,
                                 model.editedAt, [model.bodyKind, ListView.view.count,
                                                  Theme.text_primary])
                  : ({})
}
