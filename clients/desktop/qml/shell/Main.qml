import QtQuick
import QtQuick.Window
import Dwen

// The one main window: frameless, with the frame and title bar drawn here, and the app view in
// it: the rail of servers at the left, the right-hand area showing the add-server view or the
// active server (its workspace, its sign-in card, or its status).
Window {
    id: root
    objectName: "main-window"
    width: 1280
    height: 800
    minimumWidth: 720
    minimumHeight: 480
    title: "Dwen"
    flags: Qt.Window | Qt.FramelessWindowHint
    color: Theme.app_bg

    readonly property bool maximised: visibility === Window.Maximized
                                      || visibility === Window.FullScreen
    // The content's corner radius: rounded while the window draws its own frame and is neither
    // maximised nor full-screen.
    readonly property int cornerRadius: !maximised && Chrome.clientSide(root) ? 12 : 0
    property alias app: app

    DwenApp {
        id: app
    }

    Rectangle {
        id: frame
        objectName: "window-frame"
        anchors.fill: parent
        color: Theme.app_bg
        radius: root.cornerRadius
        border.width: root.cornerRadius === 12 ? 1 : 0
        border.color: Theme.border_strong

        Row {
            anchors.fill: parent
            anchors.margins: frame.border.width

            ServerRail {
                id: rail
                app: app
                visible: app.entryCount > 0
                height: parent.height
                cornerRadius: root.cornerRadius > 1 ? root.cornerRadius - 1 : 0
            }

            Item {
                id: main
                objectName: "main-area"
                width: parent.width - (rail.visible ? rail.width : 0)
                height: parent.height

                SignInView {
                    anchors.fill: parent
                    visible: app.content === "add-server" || app.content === "signed-out"
                    signIn: app.contentSignIn
                }

                // No first frame shows a workspace (none is open before the network answers): its
                // views are loaded, by address so that not even their types are compiled before,
                // when a server first opens, and kept from then on.
                Loader {
                    id: workspaceLoader
                    readonly property bool wanted: app.content === "open"
                    anchors.fill: parent
                    visible: wanted
                    active: false
                    source: "qrc:/Dwen/workspace/WorkspaceView.qml"
                    onWantedChanged: if (wanted) active = true
                    Component.onCompleted: if (wanted) active = true
                    onLoaded: item.workspace = Qt.binding(() => app.contentWorkspace)
                }

                Column {
                    objectName: "status-line"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 640)
                    spacing: 14
                    visible: app.content === "opening" || app.content === "failed"

                    Text {
                        objectName: "status-text"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: app.statusText
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: 500
                        color: Theme.text_muted
                    }

                    Item {
                        visible: app.content === "failed"
                        width: parent.width
                        height: retry.implicitHeight
                        PlainButton {
                            id: retry
                            objectName: "retry"
                            anchors.horizontalCenter: parent.horizontalCenter
                            label: Ui.t("Try again")
                            // The address of the entry drawn, so a rail that changed meanwhile
                            // cannot send the retry to another server.
                            onClicked: app.retry_server(app.activeAddress)
                        }
                    }
                }

                // The window can be moved and closed while no workspace draws its own bar.
                WindowBar {
                    objectName: "window-bar"
                    visible: app.content !== "open"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: 46
                    rightPadding: 6
                    showLeftControls: true
                    showRightControls: true
                }

                // The app's own message line: a failed save, a server that could not be reached
                // to end a session.
                Rectangle {
                    objectName: "app-message"
                    // While the app settings are open their error line shows it.
                    visible: app.message.length > 0 && app.settingsPage < 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 16
                    width: Math.min(parent.width - 48, messageText.implicitWidth + 56)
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
                        text: app.message
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pointSize: 10.125  // 13.5 px
                        color: Theme.danger
                    }
                    IconButton {
                        id: dismiss
                        objectName: "app-message-close"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "close"
                        onClicked: app.dismiss_message()
                    }
                }
            }
        }
    }

    // The app settings, over the rail and the right-hand area while a page is selected.
    Loader {
        objectName: "app-settings-layer"
        anchors.fill: frame
        active: app.settingsPage >= 0
        source: "qrc:/Dwen/settings/AppSettingsView.qml"
        onLoaded: item.app = app
    }

    ResizeEdges {
        anchors.fill: parent
        visible: !root.maximised
    }
}
