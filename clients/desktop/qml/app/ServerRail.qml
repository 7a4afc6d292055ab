import QtQuick
import Dwen

// The rail of servers at the window's left edge: the mark, one item per server with its badge,
// "Add a server", and "App settings" at the bottom. Everything comes from the app view.
Rectangle {
    id: rail
    objectName: "server-rail"
    property DwenApp app
    property real cornerRadius: 0

    width: 72
    color: Theme.app_bg
    // Rounded on the left only (the right-hand corners are squared below), with a 1 px border
    // on the right.
    radius: cornerRadius
    Rectangle {
        // Squares the right-hand corners that `radius` rounded.
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: rail.cornerRadius
        color: rail.color
    }
    Rectangle {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: Theme.border
    }

    DragRegion {
        anchors.fill: parent
    }

    Flickable {
        id: scroll
        objectName: "rail"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.rightMargin: 1
        anchors.bottom: bottom.top
        contentHeight: column.height + 28
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height

        Column {
            id: column
            y: 14
            width: scroll.width
            spacing: 8

            Item {
                width: parent.width
                height: 48
                Image {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    fillMode: Image.PreserveAspectFit
                    // The logical size: Qt loads it with the window's device pixels.
                    sourceSize.width: 40
                    sourceSize.height: 40
                    source: "image://dwen-asset/img/mark.png"
                }
            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 2
                radius: 1
                color: Theme.border
            }

            Repeater {
                model: rail.app ? rail.app.entries : null

                RailItem {
                    id: server
                    required property int index
                    required tooltip
                    required selected
                    required unread
                    required property int count
                    required property string countText
                    required property string label
                    required property string address
                    required property var icon
                    required property bool hasIcon
                    // The app, for the item's click (the rail is outside the item's own component).
                    readonly property DwenApp app: rail.app
                    objectName: "server-" + index
                    badge: count > 0 ? countText : ""
                    onClicked: app.select_server(index)

                    Item {
                        width: 44
                        height: 44

                        ServerTile {
                            name: server.label
                            address: server.address
                            image: server.icon
                            hasImage: server.hasIcon
                            size: 44
                            radius: server.selected || server.hovered ? 14 : 22
                        }

                        Rectangle {
                            objectName: "server-" + server.index + "-badge"
                            visible: server.count > 0
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.rightMargin: -4
                            anchors.bottomMargin: -4
                            width: Math.max(20, countLabel.implicitWidth + 10 + 6)
                            height: 20
                            radius: 10
                            color: Theme.danger
                            border.width: 3
                            border.color: rail.color

                            Text {
                                id: countLabel
                                objectName: "server-" + server.index + "-count"
                                anchors.centerIn: parent
                                text: server.countText
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: 11
                                font.weight: 700
                                color: "#ffffff"
                            }
                        }
                    }
                }
            }

            RailItem {
                id: add
                objectName: "server-add"
                tooltip: Ui.t("Add a server")
                selected: rail.app ? rail.app.addServerShown : false
                onClicked: rail.app.show_add_server()

                Rectangle {
                    width: 44
                    height: 44
                    radius: add.selected || add.hovered ? 14 : 22
                    color: add.selected ? Theme.accent_fill : Theme.hover_bg
                    Icon {
                        anchors.centerIn: parent
                        name: "plus"
                        size: 22
                        color: add.selected ? Theme.on_accent : Theme.accent
                    }
                }
            }
        }
    }

    Item {
        id: bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.rightMargin: 1
        anchors.bottom: parent.bottom
        height: 48 + 12

        RailItem {
            id: settings
            objectName: "app-settings"
            anchors.top: parent.top
            width: parent.width
            tooltip: Ui.t("App settings")
            selected: rail.app ? rail.app.settingsPage >= 0 : false
            onClicked: rail.app.open_app_settings()

            Rectangle {
                width: 44
                height: 44
                radius: settings.selected || settings.hovered ? 14 : 22
                color: settings.selected ? Theme.selected_bg : Theme.hover_bg
                Icon {
                    anchors.centerIn: parent
                    name: "settings"
                    size: 22
                    color: settings.selected ? Theme.text_primary : Theme.text_muted
                }
            }
        }
    }
}
