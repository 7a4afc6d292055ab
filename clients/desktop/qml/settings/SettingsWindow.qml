import QtQuick
import QtQuick.Controls.Basic
import Dwen

// The account settings of a server over its workspace: the navigation column with the pages of
// "Your account" and the Emoji row of "This server", then the header bar, the error line and
// the page body.
DialogFrame {
    id: view
    required property Settings dialog
    property QtObject workspace: null
    model: dialog
    objectName: "settings"

    Rectangle {
        id: box
        objectName: "settings-box"
        anchors.centerIn: parent
        width: Math.min(880, view.width * 0.94)
        height: Math.min(620, view.height * 0.92)
        radius: 18
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        clip: true

        // Presses inside the box stay inside it.
        MouseArea { anchors.fill: parent }

        Rectangle {
            id: nav
            objectName: "settings-nav"
            width: 232
            height: parent.height
            color: Theme.sidebar_bg
            // Rounded at the left, where it sits against the box's edge; square at the right.
            radius: 18
            Rectangle {
                anchors.right: parent.right
                width: 18
                height: parent.height
                color: Theme.sidebar_bg
            }
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.border
            }

            Column {
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 2

                Column {
                    width: parent.width
                    leftPadding: 10
                    rightPadding: 10
                    bottomPadding: 14
                    spacing: 2
                    Text {
                        objectName: "settings-server-name"
                        width: parent.width - 20
                        text: view.dialog.serverName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pixelSize: 18
                        font.weight: 700
                        color: Theme.text_primary
                    }
                    Text {
                        objectName: "settings-server-host"
                        width: parent.width - 20
                        text: view.dialog.serverHost
                        visible: text.length > 0
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pointSize: 9.375 // 12.5 px
                        color: Theme.text_muted
                    }
                }

                Repeater {
                    model: view.dialog.navRows
                    Column {
                        required property var modelData
                        required property int index
                        width: parent.width
                        SectionLabel {
                            visible: index === 0 || index === 4
                            leftPadding: 10
                            rightPadding: 10
                            topPadding: index === 4 ? 16 : 0
                            bottomPadding: 4
                            label: modelData.group
                        }
                        SettingsNavItem {
                            width: parent.width
                            row: modelData
                            selected: view.dialog.page === index
                            onChosen: view.dialog.selectPage(index)
                        }
                    }
                }
            }
        }

        Item {
            id: right
            x: nav.width
            width: parent.width - nav.width
            height: parent.height

            Rectangle {
                id: header
                width: parent.width
                height: 58
                color: "transparent"
                Text {
                    objectName: "settings-title"
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.dialog.pageTitle
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: 700
                    color: Theme.text_primary
                }
                IconButton {
                    objectName: "settings-close"
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "close"
                    iconSize: 20
                    color: closeHover.hovered ? Theme.hover_bg : "transparent"
                    HoverHandler { id: closeHover; cursorShape: Qt.PointingHandCursor }
                    onClicked: view.dialog.requestClose()
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
            }

            Flickable {
                id: body
                objectName: "settings-body"
                y: header.height
                width: parent.width
                height: parent.height - header.height
                contentWidth: width
                contentHeight: content.height + 44
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                Column {
                    id: content
                    x: 28
                    y: 22
                    width: body.width - 56

                    Text {
                        objectName: "settings-error"
                        visible: text.length > 0
                        width: parent.width
                        bottomPadding: 12
                        text: view.dialog.error
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pointSize: 10.125 // 13.5 px
                        color: Theme.danger
                    }

                    Loader {
                        width: parent.width
                        sourceComponent: view.dialog.page === 1 ? notifications
                                       : view.dialog.page === 2 ? account
                                       : view.dialog.page === 3 ? devices
                                       : profile
                    }
                }
            }
        }
    }

    Component { id: profile; SettingsProfilePage { settings: view.dialog } }
    Component { id: notifications; SettingsNotificationsPage { settings: view.dialog } }
    Component { id: account; SettingsAccountPage { settings: view.dialog } }
    Component { id: devices; SettingsDevicesPage { settings: view.dialog } }
}
