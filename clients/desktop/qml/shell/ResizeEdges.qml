import QtQuick
import QtQuick.Window
import Dwen

// Resize handles along the edges and corners of the frameless window.
Item {
    id: edges
    readonly property int grip: 6

    component Grip: MouseArea {
        property int edgeSet
        onPressed: Chrome.startResize(Window.window, edgeSet)
    }

    Grip { edgeSet: Qt.LeftEdge; cursorShape: Qt.SizeHorCursor
        x: 0; y: edges.grip; width: edges.grip; height: parent.height - 2 * edges.grip }
    Grip { edgeSet: Qt.RightEdge; cursorShape: Qt.SizeHorCursor
        x: parent.width - edges.grip; y: edges.grip; width: edges.grip; height: parent.height - 2 * edges.grip }
    Grip { edgeSet: Qt.TopEdge; cursorShape: Qt.SizeVerCursor
        x: edges.grip; y: 0; width: parent.width - 2 * edges.grip; height: edges.grip }
    Grip { edgeSet: Qt.BottomEdge; cursorShape: Qt.SizeVerCursor
        x: edges.grip; y: parent.height - edges.grip; width: parent.width - 2 * edges.grip; height: edges.grip }
    Grip { edgeSet: Qt.TopEdge | Qt.LeftEdge; cursorShape: Qt.SizeFDiagCursor
        x: 0; y: 0; width: edges.grip; height: edges.grip }
    Grip { edgeSet: Qt.TopEdge | Qt.RightEdge; cursorShape: Qt.SizeBDiagCursor
        x: parent.width - edges.grip; y: 0; width: edges.grip; height: edges.grip }
    Grip { edgeSet: Qt.BottomEdge | Qt.LeftEdge; cursorShape: Qt.SizeBDiagCursor
        x: 0; y: parent.height - edges.grip; width: edges.grip; height: edges.grip }
    Grip { edgeSet: Qt.BottomEdge | Qt.RightEdge; cursorShape: Qt.SizeFDiagCursor
        x: parent.width - edges.grip; y: parent.height - edges.grip; width: edges.grip; height: edges.grip }
}
