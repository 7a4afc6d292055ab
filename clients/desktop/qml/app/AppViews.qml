import QtQuick
import Dwen

// What the main window shows over its background: the rail of servers at the left, the
// right-hand area showing the add-server view or the active server (its workspace, its sign-in
// card, or its status), the app settings over both, and the resize edges. The window loads it
// once its first frame is out, so that none of these views is on the way to that frame.
Item {
    id: views
    objectName: "app-views"
    required property DwenApp app
    // The window frame's corner radius and border width, and whether the window is maximised.
    property int cornerRadius: 0
    property int inset: 0
    property bool maximised: false

    Row {
        anchors.fill: parent
        anchors.margins: views.inset

        ServerRail {
            id: rail
            app: views.app
            visible: views.app.entryCount > 0
            height: parent.height
            cornerRadius: views.cornerRadius > 1 ? views.cornerRadius - 1 : 0
        }

        Item {
            id: main
            objectName: "main-area"
            width: parent.width - (rail.visible ? rail.width : 0)
            height: parent.height

            // The room the views have: all of the area, less the app's message line while it
            // shows, so that the line covers nothing of them (a composer, a card's buttons).
            readonly property real room: appMessage.visible
                                         ? height - appMessage.height - 2 * appMessage.anchors.bottomMargin
                                         : height

            // The sign-in card, made when it first shows (a start with stored servers opens them
            // instead) and kept from then on.
            Loader {
                objectName: "sign-in-slot"
                readonly property bool wanted: views.app.content === "add-server"
                                               || views.app.content === "signed-out"
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: main.room
                visible: wanted
                active: false
                onWantedChanged: if (wanted) active = true
                Component.onCompleted: if (wanted) active = true
                sourceComponent: SignInView {
                    signIn: views.app.contentSignIn
                }
            }

            // No first frame shows a workspace (none is open before the network answers): its
            // views are loaded, by address so that not even their types are compiled before,
            // when a server first opens, and kept from then on.
            Loader {
                id: workspaceLoader
                readonly property bool wanted: views.app.content === "open"
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: main.room
                visible: wanted
                active: false
                source: "qrc:/Dwen/app/WorkspaceView.qml"
                onWantedChanged: if (wanted) active = true
                Component.onCompleted: if (wanted) active = true
                onLoaded: item.workspace = Qt.binding(() => views.app.contentWorkspace)
            }

            // The status line and the window's own bar are made when they first show, and kept:
            // a start that opens a stored server's workspace at once never shows them.
            MadeWhenShown {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 640)
                shows: views.app.content === "opening" || views.app.content === "failed"
                sourceComponent: Column {
                    id: statusLine
                    objectName: "status-line"
                    // Read here, so that the bindings below read their own item.
                    readonly property DwenApp app: views.app
                    spacing: 14

                    Text {
                        objectName: "status-text"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: statusLine.app.statusText
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: 500
                        color: Theme.text_muted
                    }

                    Item {
                        visible: statusLine.app.content === "failed"
                        width: parent.width
                        height: retry.implicitHeight
                        PlainButton {
                            id: retry
                            objectName: "retry"
                            anchors.horizontalCenter: parent.horizontalCenter
                            label: Ui.t("Try again")
                            // The address of the entry drawn, so a rail that changed meanwhile
                            // cannot send the retry to another server.
                            onClicked: statusLine.app.retry_server(statusLine.app.activeAddress)
                        }
                    }
                }
            }

            // The window can be moved and closed while no workspace draws its own bar.
            MadeWhenShown {
                shows: views.app.content !== "open"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 46
                sourceComponent: WindowBar {
                    objectName: "window-bar"
                    rightPadding: 6
                    showLeftControls: true
                    showRightControls: true
                }
            }
        }
    }

    // The app settings, over the rail and the right-hand area while a page is selected.
    Loader {
        objectName: "app-settings-layer"
        anchors.fill: parent
        active: views.app.settingsPage >= 0
        source: "qrc:/Dwen/app/AppSettingsView.qml"
        onLoaded: item.app = views.app
    }

    // The app's own message line: a failed save, a server that could not be reached
    // to end a session. One line for the whole app, over the app settings too, centred on the
    // right-hand area; its close button dismisses it.
    MadeWhenShown {
        id: appMessage
        x: views.inset + main.x + (main.width - width) / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8 + views.inset
        shows: views.app.message.length > 0
        sourceComponent: Rectangle {
            id: messageLine
            objectName: "app-message"
            // Read here, so that the bindings below read their own item.
            readonly property DwenApp app: views.app
            width: Math.min(main.width - 48, messageText.implicitWidth + 56)
            height: messageText.implicitHeight + 20
            radius: 10
            color: Theme.surface
            border.width: 1
            border.color: Theme.border_strong

            Text {
                id: messageText
                anchors.left: parent.left
                anchors.right: dismiss.left
                anchors.leftMargin: 14
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: messageLine.app.message
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pointSize: Theme.px(13.5)
                color: Theme.danger
            }
            IconButton {
                id: dismiss
                objectName: "app-message-close"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                icon: "close"
                name: Ui.t("Close")
                onClicked: messageLine.app.dismiss_message()
            }
        }
    }

    ResizeEdges {
        anchors.fill: parent
        visible: !views.maximised
    }
}
