import QtQuick
import QtQuick.Window
import Dwen

// The window controls of one side of the title bar, in the desktop's order; nothing with
// server-side decorations.
Row {
    id: group
    property bool leftSide: true
    property bool shown: true
    readonly property var window: Window.window
    readonly property bool maximised: window !== null
                                      && window.visibility === Window.Maximized
    readonly property var ids: {
        // Read again when the desktop's layout changes or the window shows (its flags are
        // settled by then); the attached visibility notifies wherever the window came from.
        Chrome.layoutRevision
        group.Window.visibility
        return group.shown && group.window !== null
                ? Chrome.controls(group.leftSide, group.window, group.maximised) : []
    }
    spacing: 3

    Repeater {
        model: group.ids
        ControlButton {
            required property string modelData
            controlId: modelData
        }
    }
}
