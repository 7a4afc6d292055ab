import QtQuick
import Dwen

// The workspace of one open server, drawn in the right-hand area of the window.
Item {
    id: view
    objectName: "workspace"
    property Workspace workspace

    Text {
        anchors.centerIn: parent
        text: view.workspace ? view.workspace.serverName : ""
        textFormat: Text.PlainText
        color: Theme.text_main
        font.pixelSize: 15
    }
}
