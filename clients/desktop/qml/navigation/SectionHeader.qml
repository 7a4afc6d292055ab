import QtQuick
import Dwen

// A section's title with its add button.
Item {
    id: header
    property string title
    property string buttonId
    // What assistive technology reads for the add button.
    property string buttonName
    signal add(string id)

    implicitHeight: 22 + 26 + 6
    SectionLabel {
        x: 10
        y: 22 + (26 - height) / 2
        label: header.title
    }
    IconButton {
        objectName: header.buttonId
        name: header.buttonName
        x: parent.width - width - 10
        y: 22
        implicitWidth: 26
        implicitHeight: 26
        icon: "plus"
        iconSize: 17
        color: addHover.hovered ? Theme.hover_bg : "transparent"
        HoverHandler { id: addHover; cursorShape: Qt.PointingHandCursor }
        onClicked: header.add(header.buttonId)
    }
}
