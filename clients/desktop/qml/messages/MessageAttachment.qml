import QtQuick
import Dwen

// One file of a message: its picture in a fitted box, or a card with its kind, name and size.
Item {
    id: attachment
    property rowFile file
    signal clicked(bool reveal)

    implicitWidth: file.picture ? file.width : 320
    implicitHeight: file.picture ? file.height : 54

    Rectangle {
        id: picture
        visible: attachment.file.picture
        objectName: "picture-" + attachment.file.id
        width: attachment.file.picture ? attachment.file.width : 0
        height: attachment.file.picture ? attachment.file.height : 0
        radius: 10
        clip: true
        color: Theme.surface_muted
        activeFocusOnTab: true
        Accessible.role: Accessible.Graphic
        Accessible.name: attachment.file.name
        Accessible.focusable: true
        Accessible.onPressAction: attachment.clicked(false)
        Keys.onPressed: (event) => {
            if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                event.accepted = true
                attachment.clicked(false)
            }
        }
        // Made only for a picture: a card has no preview to give it.
        Loader {
            anchors.fill: parent
            active: attachment.file.picture
            sourceComponent: PreviewImage {
                // A reused row may be handed a card's file before the loader lets go.
                Binding on image {
                    when: attachment.file.hasPreview
                    value: attachment.file.preview
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: attachment.clicked(false)
        }
        FocusRing { control: picture }
    }

    Rectangle {
        id: card
        visible: !attachment.file.picture
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: attachment.file.name + ", " + attachment.file.size
        Accessible.focusable: true
        Accessible.onPressAction: attachment.clicked(true)
        Keys.onPressed: (event) => {
            if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                event.accepted = true
                attachment.clicked(true)
            }
        }
        objectName: "file-" + attachment.file.id
        width: 320
        height: 54
        radius: 12
        color: cardArea.containsMouse ? Theme.hover_bg : Theme.surface
        border.width: 1
        border.color: Theme.border

        Row {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Rectangle {
                width: 36; height: 36
                radius: 9
                color: Theme.surface_muted
                Icon { anchors.centerIn: parent; name: attachment.file.icon; size: 18; color: Theme.text_muted }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: 320 - 24 - 36 - 10 - 10 - 17
                Text {
                    width: parent.width
                    text: attachment.file.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: 600
                    color: Theme.text_primary
                }
                Text {
                    text: attachment.file.size
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.px(12.5)
                    color: Theme.text_muted
                }
            }
        }
        Icon {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: "download"; size: 17; color: Theme.text_muted
        }
        MouseArea {
            id: cardArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: attachment.clicked(true)
        }
        FocusRing { control: card }
        // The card's area takes the hover: the tip follows it.
        Tooltip {
            objectName: "file-" + attachment.file.id + "-tip"
            text: attachment.file.tooltip
            area: cardArea
        }
    }
}
