import QtQuick
import QtQuick.Layouts
import Dwen

// A plain list of the sidebar's conversations; the sidebar takes its place.
Rectangle {
    id: sidebar
    property var workspace
    color: Theme.sidebar_bg

    ListView {
        anchors.fill: parent
        anchors.topMargin: 58
        clip: true
        model: sidebar.workspace ? sidebar.workspace.sidebarRows(0).concat(sidebar.workspace.sidebarRows(1)) : []
        delegate: Rectangle {
            required property var modelData
            objectName: Ui.dynamicId("conversation", modelData.id)
            width: ListView.view.width
            height: 32
            color: modelData.open ? Theme.selected_bg : "transparent"
            Clickable { role: Accessible.ListItem; name: modelData.title; onClicked: sidebar.workspace.openConversation(modelData.id) }
            Text {
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                          leftMargin: 16; rightMargin: 16 }
                text: (modelData.kind === "channel" || modelData.kind === "private" ? "# " : "") + modelData.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: modelData.unread > 0 ? 700 : 400
                color: Theme.text_primary
            }
        }
    }
}
