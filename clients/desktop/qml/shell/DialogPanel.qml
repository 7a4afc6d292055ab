import QtQuick
import QtQuick.Controls.Basic
import Dwen

// A dialog: the backdrop and the card with its title row, close button and a body that
// scrolls when it is taller than the card may be (at most 86 % of the window's height).
DialogFrame {
    id: panel
    property string title
    default property alias body: column.data
    property int bodySpacing: 12

    Rectangle {
        id: card
        objectName: "dialog-card"
        anchors.centerIn: parent
        width: Math.min(480, panel.width * 0.94)
        height: Math.min(header.height + column.implicitHeight + 44, panel.height * 0.86)
        radius: 18
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        clip: true

        Rectangle {
            id: header
            width: parent.width
            height: 58
            color: "transparent"

            Text {
                anchors.left: parent.left
                anchors.leftMargin: 22
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 22 - 12 - close.width - 8
                text: panel.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: 700
                color: Theme.text_primary
            }

            IconButton {
                id: close
                objectName: "dialog-close"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                icon: "close"
                name: Ui.t("Close")
                iconSize: 20
                color: hover.hovered ? Theme.hover_bg : "transparent"
                onClicked: if (panel.model) panel.model.requestClose()
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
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
            objectName: "dialog-body"
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            contentWidth: width
            contentHeight: column.implicitHeight + 44
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Column {
                id: column
                x: 22
                y: 22
                width: scroller.width - 44
                spacing: panel.bodySpacing
            }
        }
    }
}
