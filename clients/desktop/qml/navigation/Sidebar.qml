import QtQuick
import QtQuick.Layouts
import Dwen

// The column between the rail and the pane: the server, the five list views, the channels and
// the direct and group conversations, and the signed-in person with the me button.
Rectangle {
    id: sidebar
    objectName: "sidebar"
    // The workspace it is the sidebar of (as the workspace view's slot sets it), or a navigator
    // given directly.
    property var workspace: null
    property Navigator navigator: workspace ? Navigation.of(workspace) : null

    implicitWidth: 276
    width: 276
    color: Theme.sidebar_bg

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.border
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 18
        anchors.leftMargin: 14
        anchors.rightMargin: 14 + 1
        anchors.bottomMargin: 14
        spacing: 0

        // Header: dragging it moves the window, as on the title bar.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 34 + 16
            DragRegion { anchors.fill: parent }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                anchors.bottomMargin: 16
                spacing: 9
                ServerTile {
                    objectName: "sidebar-server-icon"
                    name: sidebar.navigator ? sidebar.navigator.serverName : ""
                    address: sidebar.navigator ? sidebar.navigator.serverAddress : ""
                    image: sidebar.navigator ? sidebar.navigator.serverIcon : null
                    hasImage: sidebar.navigator ? sidebar.navigator.hasServerIcon : false
                    size: 28
                    radius: 8
                }
                Text {
                    objectName: "sidebar-server-name"
                    Layout.fillWidth: true
                    text: sidebar.navigator ? sidebar.navigator.serverName : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: 19
                    font.weight: 800
                    color: Theme.text_primary
                }
                IconButton {
                    objectName: "new-message"
                    name: Ui.t("New message")
                    icon: "edit"
                    iconSize: 20
                    color: newHover.hovered ? Theme.hover_bg : "transparent"
                    HoverHandler { id: newHover; cursorShape: Qt.PointingHandCursor }
                    onClicked: sidebar.navigator.newMessage()
                }
            }
        }

        // The nav rows, then each section's header and its conversations, made only where
        // they show.
        ListView {
            id: scroll
            objectName: "sidebar-scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: -10
            Layout.rightMargin: -10
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            model: sidebar.navigator ? sidebar.navigator.sidebarRows : null

            delegate: Item {
                id: slot
                required property var model
                // Follows the model: a changed row is drawn anew in the same item.
                readonly property sidebarRow row: model.row
                required property int index
                // The navigator, for the rows' clicks (the sidebar is outside the delegate).
                readonly property Navigator navigator: sidebar.navigator
                // A row put aside for reuse shows nothing, so no element id stays behind.
                property bool pooled: false
                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false
                property sidebarRow none
                readonly property sidebarRow shown: pooled ? none : row
                // Kept while put aside, so that the drawn row stays for its reuse.
                readonly property string type: row.type
                x: 10
                width: ListView.view.width - 20
                // The nav rows are 2 apart.
                height: drawn.height + (type === "nav" && index < 4 ? 2 : 0)

                Loader {
                    id: drawn
                    width: parent.width
                    sourceComponent: slot.type === "nav" ? navRow
                                     : slot.type === "section" ? sectionHeader
                                     : slot.type === "conversation" ? conversationRow : null
                }

                Component {
                    id: navRow
                    NavRow {
                        row: slot.shown
                        onClicked: slot.navigator.openList(slot.row.kind)
                    }
                }
                Component {
                    id: sectionHeader
                    SectionHeader {
                        title: slot.shown.section === 0 ? Ui.t("Channels") : Ui.t("Direct messages")
                        buttonId: slot.shown.section === 0 ? "new-channel"
                                  : slot.shown.section === 1 ? "new-dm" : ""
                        buttonName: slot.shown.section === 0 ? Ui.t("New channel") : Ui.t("New message")
                        onAdd: (id) => slot.navigator.sectionAdd(id)
                    }
                }
                Component {
                    id: conversationRow
                    SidebarRow {
                        row: slot.shown
                        ringColor: Theme.sidebar_bg
                        onClicked: slot.navigator.openRow(slot.row.id)
                    }
                }
            }
        }

        // Footer: the me button and sign-out.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 10 + 44
            Rectangle { width: parent.width; height: 1; color: Theme.border }
            RowLayout {
                anchors.fill: parent
                anchors.topMargin: 10
                anchors.leftMargin: 2
                anchors.rightMargin: 2
                spacing: 4

                Rectangle {
                    id: meButton
                    objectName: "me"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 44
                    radius: 10
                    color: sidebar.navigator && sidebar.navigator.meMenuState !== MeMenu.Closed
                           ? Theme.selected_bg : "transparent"
                    Clickable {
                        radius: 10
                        name: sidebar.navigator ? sidebar.navigator.me.display_name : ""
                        hoverColor: meButton.color === Theme.selected_bg ? Theme.selected_bg
                                                                         : Theme.hover_bg
                        onClicked: sidebar.navigator.toggleMeMenu()
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 4
                        spacing: 9
                        Avatar {
                            size: 36
                            seed: sidebar.navigator ? sidebar.navigator.me.seed : 0
                            user: sidebar.navigator ? sidebar.navigator.me : null
                            PresenceDot {
                                objectName: "me-presence"
                                size: 11
                                ringColor: Theme.sidebar_bg
                                active: sidebar.navigator ? sidebar.navigator.me.active : false
                            }
                        }
                        Column {
                            Layout.fillWidth: true
                            Text {
                                width: parent.width
                                text: sidebar.navigator ? sidebar.navigator.me.display_name : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pointSize: Theme.px(13.5)
                                font.weight: 600
                                color: Theme.text_primary
                            }
                            Text {
                                width: parent.width
                                text: sidebar.navigator ? sidebar.navigator.me.handle : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pointSize: Theme.px(11.5)
                                color: Theme.text_faint
                            }
                        }
                    }
                }

                IconButton {
                    objectName: "sign-out"
                    name: Ui.t("Sign out")
                    icon: "sign-out"
                    iconSize: 20
                    color: outHover.hovered ? Theme.hover_bg : "transparent"
                    HoverHandler { id: outHover; cursorShape: Qt.PointingHandCursor }
                    onClicked: sidebar.navigator.signOut()
                }
            }
        }
    }
}
