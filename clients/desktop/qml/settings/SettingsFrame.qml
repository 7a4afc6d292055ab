import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dwen

// A settings window: the modal box over the dialog backdrop, with the navigation column at the
// left (its title block first; the window appends its rows to `nav`) and the right column with
// the header bar (page title, "settings-close"), then the body "settings-body", which scrolls
// under the fixed header and starts with the error line when there is one. Sizes come from
// SettingsFrameRules; `model.requestClose()` is the close action of the button and of Escape.
DialogFrame {
    id: frame
    property string frameId: "settings"
    property string navTitle
    property string navSubtitle
    property string pageTitle
    property string error
    property alias nav: navLayout.data
    default property alias body: bodyColumn.data
    readonly property alias box: box
    readonly property alias navColumn: navColumn
    readonly property alias header: header
    readonly property alias scroller: scroller

    objectName: frameId

    Rectangle {
        id: box
        objectName: frame.frameId + "-box"
        anchors.centerIn: parent
        width: SettingsFrameRules.boxWidth(frame.width, frame.height)
        height: SettingsFrameRules.boxHeight(frame.width, frame.height)
        radius: 18
        color: Theme.surface
        clip: true

        // Takes the presses inside the box, so that they never reach the backdrop.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Rectangle {
            id: navColumn
            objectName: frame.frameId + "-nav"
            width: SettingsFrameRules.navWidth
            height: parent.height
            radius: 18
            color: Theme.sidebar_bg

            // Squares the right-hand corners: only the left ones follow the box.
            Rectangle {
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 18
                color: navColumn.color
            }
            Rectangle {
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 1
                color: Theme.border
            }

            ColumnLayout {
                id: navLayout
                anchors.fill: parent
                anchors.margins: 16
                spacing: 2

                ColumnLayout {
                    objectName: frame.frameId + "-nav-header"
                    Layout.fillWidth: true
                    // A layout inside a layout fills its height unless told not to.
                    Layout.fillHeight: false
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    Layout.bottomMargin: 14
                    spacing: 2

                    Text {
                        objectName: "settings-nav-title"
                        Layout.fillWidth: true
                        text: frame.navTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pixelSize: 18
                        font.weight: 700
                        color: Theme.text_primary
                    }
                    Text {
                        objectName: "settings-nav-subtitle"
                        Layout.fillWidth: true
                        visible: frame.navSubtitle.length > 0
                        text: frame.navSubtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.px(12.5)
                        color: Theme.text_muted
                    }
                }
            }
        }

        Item {
            id: rightColumn
            objectName: frame.frameId + "-right"
            x: navColumn.width
            width: parent.width - navColumn.width
            height: parent.height

            Item {
                id: header
                objectName: frame.frameId + "-header"
                width: parent.width
                height: SettingsFrameRules.headerHeight

                Text {
                    objectName: "settings-title"
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    anchors.right: close.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: frame.pageTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: 700
                    color: Theme.text_primary
                }

                IconButton {
                    id: close
                    objectName: "settings-close"
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "close"
                    name: Ui.t("Close")
                    iconSize: 20
                    color: closeHover.hovered ? Theme.hover_bg : "transparent"
                    onClicked: if (frame.model) frame.model.requestClose()
                    HoverHandler { id: closeHover; cursorShape: Qt.PointingHandCursor }
                }

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
            }

            Flickable {
                id: scroller
                objectName: "settings-body"
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                contentWidth: width
                contentHeight: bodyColumn.implicitHeight + 44
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                Column {
                    id: bodyColumn
                    x: 28
                    y: 22
                    width: scroller.width - 56

                    Item {
                        objectName: "settings-error"
                        visible: frame.error.length > 0
                        width: parent.width
                        height: visible ? errorText.implicitHeight + 12 : 0
                        Text {
                            id: errorText
                            width: parent.width
                            text: frame.error
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.family: Theme.fontFamily
                            font.pointSize: Theme.px(13.5)
                            color: Theme.danger
                        }
                    }
                }
            }
        }

        // The box's border, over its content.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 1
            border.color: Theme.border
        }
    }
}
