import QtQuick
import QtQuick.Layouts
import Dwen

// The open thread beside the pane: header with follow and close, the replies, and the thread
// composer.
Item {
    id: panel
    objectName: "thread-panel"
    property var workspace
    property int cornerRadius: 0
    // The left-hand window controls, shown while the panel stands in the pane's place.
    property bool showLeftControls: false
    // The rows and composers of the workspace (a WorkspaceMessages).
    property var messages: null
    // Draws one message row: the message rows of `messages`; set to override.
    property Component rowDelegate: null
    readonly property Component rowComponent: rowDelegate !== null ? rowDelegate : messageRow
    Component { id: messageRow; WorkspaceMessageRow { messages: panel.messages; thread: true } }

    implicitWidth: 400

    // No thread is open when a workspace starts: what the panel holds is made when it first
    // shows, and kept from then on.
    property bool made: false
    onVisibleChanged: if (visible) made = true
    Component.onCompleted: if (visible) made = true
    // The thread composer was asked for the keyboard before it stood here: it takes it once it
    // does.
    property bool focusWanted: false

    Loader {
        id: content
        anchors.fill: parent
        active: panel.made
        onLoaded: {
            if (panel.focusWanted) {
                panel.focusWanted = false
                item.focusComposer()
            }
        }
        sourceComponent: Item {
            function focusComposer() {
                realComposer.area.forceActiveFocus()
            }

            CornerFill {
                objectName: "thread-panel-fill"
                anchors.fill: parent
                color: Theme.content_bg
                radius: panel.cornerRadius
            }

            Rectangle {
                anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                width: 1
                color: Theme.border
                z: 1
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 1
                spacing: 0

                PaneHeaderBar {
                    Layout.fillWidth: true
                    showLeftControls: panel.showLeftControls
                    showRightControls: true
                    cornerRadius: panel.cornerRadius

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.leftMargin: 18
                        Layout.rightMargin: 10
                        spacing: 10

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 0
                            Text {
                                objectName: "thread-heading"
                                text: Ui.t("Thread")
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: 16
                                font.weight: 700
                                color: Theme.text_primary
                            }
                            Text {
                                objectName: "thread-title"
                                Layout.fillWidth: true
                                text: panel.workspace ? panel.workspace.threadTitle : ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: Theme.fontFamily
                                font.pointSize: Theme.px(12.5)
                                color: Theme.text_muted
                            }
                        }

                        Rectangle {
                            objectName: "thread-follow"
                            implicitWidth: followText.implicitWidth + 20
                            implicitHeight: followText.implicitHeight + 10
                            radius: 8
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.border
                            Clickable { radius: 8; name: followText.text; onClicked: panel.workspace.toggleFollow() }
                            Text {
                                id: followText
                                objectName: "thread-follow-label"
                                anchors.centerIn: parent
                                text: panel.workspace && panel.workspace.threadFollowing ? Ui.t("Following")
                                                                                          : Ui.t("Follow")
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pointSize: Theme.px(12.5)
                                font.weight: 600
                                color: Theme.text_muted
                            }
                        }

                        Rectangle {
                            objectName: "thread-close"
                            implicitWidth: 34
                            implicitHeight: 34
                            radius: 10
                            color: "transparent"
                            Clickable { radius: 10; name: Ui.t("Close"); onClicked: panel.workspace.closeThread() }
                            Icon { anchors.centerIn: parent; name: "close"; size: 20; color: Theme.text_muted }
                        }
                    }
                }

                MessageListView {
                    objectName: "thread-messages"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                    list: panel.workspace ? panel.workspace.threadList : null
                    rowDelegate: panel.rowComponent
                    onRetry: panel.workspace.retryThread()
                }

                ComposerBox {
                    id: realComposer
                    objectName: "thread-composer-box"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.bottomMargin: 14
                    inputName: "thread-composer-input"
                    composer: panel.messages ? panel.messages.threadComposer : null
                }
            }
        }
    }

    Connections {
        target: panel.workspace
        ignoreUnknownSignals: true
        function onFocusComposer(slot: int) {
            if (slot !== 1)
                return
            if (content.item)
                content.item.focusComposer()
            else
                panel.focusWanted = true
        }
    }
    // The workspace's thread composer asks its box for the keyboard when a thread opens; the
    // box of the first thread does not stand here yet.
    Connections {
        target: panel.messages ? panel.messages.threadComposer : null
        function onFocusRequested() {
            if (!content.item)
                panel.focusWanted = true
        }
    }
}
