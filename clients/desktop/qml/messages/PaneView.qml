import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Dwen

// The conversation pane: header bar, trust banner, messages, failed sends, error line and the
// composer. `workspace` is the server's Workspace.
Item {
    id: pane
    objectName: "pane"
    property var workspace
    property int cornerRadius: 0
    // The rows and composers of the workspace (a WorkspaceMessages).
    property var messages: null
    // Draws one message row: the message rows of `messages`; set to override.
    property Component rowDelegate: null
    readonly property Component rowComponent: rowDelegate !== null ? rowDelegate : messageRow
    Component { id: messageRow; WorkspaceMessageRow { messages: pane.messages } }

    readonly property bool threadShown: workspace && workspace.threadOpen
    // A composer only for an open conversation: with none (a server that gave none) there is
    // nowhere for its text to go.
    readonly property bool composerShown: workspace !== undefined && workspace !== null
                                          && workspace.openConversation > 0
    // The right-hand corners are the window's while no thread panel stands right of the pane.
    readonly property int rightRadius: threadShown ? 0 : cornerRadius

    CornerFill {
        objectName: "pane-fill"
        anchors.fill: parent
        color: Theme.content_bg
        radius: pane.rightRadius
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PaneHeaderBar {
            Layout.fillWidth: true
            showLeftControls: true
            showRightControls: !pane.threadShown
            cornerRadius: pane.rightRadius

            RowLayout {
                id: headerRow
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 36
                Layout.rightMargin: 12
                spacing: 12
                // In a narrow window the name keeps its room and the buttons give way: the
                // bookmark first, then members, the security code and search. The room is read
                // off the bar's middle, which the buttons do not size.
                readonly property int dropped: WorkspaceLayout.headerButtonsDropped(
                    parent.width - Layout.leftMargin - Layout.rightMargin, titleRow.implicitWidth,
                    [pinsButton.implicitWidth, membersButton.wanted ? membersButton.implicitWidth : 0,
                     securityButton.wanted ? securityButton.buttonWidth : 0,
                     searchButton.implicitWidth],
                    spacing)

                RowLayout {
                    id: titleRow
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 6
                    Icon {
                        objectName: "pane-kind-icon"
                        visible: name !== ""
                        name: pane.workspace ? pane.workspace.openKindIcon : ""
                        size: 19
                        color: Theme.text_muted
                    }
                    Text {
                        objectName: "pane-title"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: pane.workspace ? pane.workspace.openTitle : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pixelSize: 17
                        font.weight: 700
                        color: Theme.text_primary
                    }
                }

                // The buttons as one row: it places them again at once when one gives way.
                Row {
                    objectName: "pane-buttons"
                    spacing: headerRow.spacing
                    Rectangle {
                        id: membersButton
                        objectName: "members"
                        readonly property bool wanted: pane.workspace !== undefined && pane.workspace !== null
                                                       && pane.workspace.membersCount >= 0
                        visible: wanted && headerRow.dropped < 2
                        implicitHeight: 34
                        implicitWidth: membersRow.implicitWidth + 20
                        radius: 10
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.border
                        Clickable {
                            radius: 10
                            name: Ui.t("Members") + ", " + membersCount.text
                            onClicked: pane.workspace.openMembers()
                        }
                        Row {
                            id: membersRow
                            anchors.centerIn: parent
                            spacing: 6
                            Icon { name: "people"; size: 17; color: Theme.text_muted; anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                id: membersCount
                                objectName: "members-count"
                                anchors.verticalCenter: parent.verticalCenter
                                text: pane.workspace ? String(pane.workspace.membersCount) : ""
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                                font.weight: 600
                                color: Theme.text_muted
                            }
                        }
                    }

                    MadeWhenShown {
                        id: securityButton
                        readonly property bool wanted: pane.workspace !== undefined && pane.workspace !== null
                                                       && pane.workspace.showSecurity
                        shows: wanted && headerRow.dropped < 3
                        // Known before the button is made: the header gives way for it.
                        readonly property int buttonWidth: 34
                        sourceComponent: Rectangle {
                            id: security
                            objectName: "security"
                            implicitWidth: 34
                            implicitHeight: 34
                            radius: 10
                            color: "transparent"
                            property string icon: pane.workspace && pane.workspace.keysChanged ? "alert" : "shield"
                            Clickable {
                                id: securityClick
                                radius: 10
                                name: Ui.t("Security code")
                                onClicked: pane.workspace.openSecurityCode()
                            }
                            Icon {
                                anchors.centerIn: parent
                                name: security.icon
                                size: 20
                                color: security.icon === "alert" ? Theme.danger : Theme.text_muted
                            }
                            Tooltip { objectName: "security-tip"; text: Ui.t("Security code"); area: securityClick }
                        }
                    }

                    IconButton {
                        id: pinsButton
                        objectName: "pins"
                        visible: headerRow.dropped < 1
                        icon: "bookmark"
                        name: Ui.t("Not in the desktop app yet")
                        iconSize: 20
                        NotYetTooltip { objectName: "pins-tip" }
                    }

                    IconButton {
                        id: searchButton
                        objectName: "search"
                        visible: headerRow.dropped < 4
                        icon: "search"
                        name: Ui.t("Search")
                        iconSize: 20
                        color: searchHover.hovered ? Theme.hover_bg : "transparent"
                        cursorShape: Qt.PointingHandCursor
                        HoverHandler { id: searchHover; objectName: "search-hover" }
                        // 5: the Search list view.
                        onClicked: pane.workspace.openListView(ListKind.Search)
                    }
                }
            }
        }

        MadeWhenShown {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 10
            shows: pane.workspace !== undefined && pane.workspace !== null && pane.workspace.trustBanner
            sourceComponent: Rectangle {
                id: banner
                objectName: "trust-banner"
                readonly property bool changedKeys: pane.workspace ? pane.workspace.trustBannerChanged : false
                implicitHeight: bannerRow.implicitHeight + 16
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: changedKeys ? Theme.danger : Theme.border
                Clickable {
                    radius: 10
                    name: pane.workspace ? pane.workspace.trustBannerText : ""
                    onClicked: pane.workspace.trustBannerClicked()
                }
                RowLayout {
                    id: bannerRow
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                              leftMargin: 14; rightMargin: 14 }
                    spacing: 10
                    Icon {
                        name: banner.changedKeys ? "alert" : "info"
                        size: 17
                        color: banner.changedKeys ? Theme.danger : Theme.text_muted
                    }
                    Text {
                        objectName: "trust-banner-text"
                        Layout.fillWidth: true
                        text: pane.workspace ? pane.workspace.trustBannerText : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.px(13.5)
                        color: banner.changedKeys ? Theme.danger : Theme.text_muted
                    }
                    Rectangle {
                        objectName: "trust-dismiss"
                        visible: !banner.changedKeys
                        implicitWidth: 24
                        implicitHeight: 24
                        radius: 6
                        color: "transparent"
                        Clickable { radius: 6; name: Ui.t("Dismiss"); onClicked: pane.workspace.dismissTrustBanner() }
                        Icon { anchors.centerIn: parent; name: "close"; size: 14; color: Theme.text_muted }
                    }
                }
            }
        }

        MessageListView {
            objectName: "pane-messages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            list: pane.workspace ? pane.workspace.openList : null
            rowDelegate: pane.rowComponent
            onRetry: pane.workspace.openConversation(pane.workspace.openConversation)
        }

        Repeater {
            model: pane.workspace ? pane.workspace.failedSends : []
            delegate: FailedSendRow {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 8
                failed: modelData
                onRestore: pane.workspace.restoreFailedSend(modelData.id)
            }
        }

        MadeWhenShown {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 8
            shows: !!pane.workspace && !!pane.workspace.error
            sourceComponent: WorkspaceErrorLine {
                objectName: "error"
                text: pane.workspace ? pane.workspace.error : ""
                onDismissed: pane.workspace.dismissError()
            }
        }

        ComposerBox {
            id: realComposer
            objectName: "composer-box"
            visible: pane.composerShown
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            composer: pane.messages ? pane.messages.paneComposer : null
        }
    }

    Connections {
        target: pane.workspace
        ignoreUnknownSignals: true
        function onFocusComposer(slot: int) { if (slot === 0) pane.focusComposer() }
    }
    function focusComposer() {
        realComposer.area.forceActiveFocus()
    }
    // The conversation opened with the workspace (at start, after sign-in) asked for the keyboard
    // before its composer stood here: the composer takes it once it does.
    onMessagesChanged: if (pane.messages) Qt.callLater(pane.focusComposerOfOpen)
    Component.onCompleted: if (pane.messages) Qt.callLater(pane.focusComposerOfOpen)
    function focusComposerOfOpen() {
        if (pane.messages && pane.workspace && pane.workspace.openConversation > 0 && pane.visible)
            pane.focusComposer()
    }
}
