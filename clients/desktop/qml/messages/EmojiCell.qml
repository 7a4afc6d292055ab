import QtQuick
import Dwen

// One emoji to choose: 44 × 44 with a 26 px glyph.
Rectangle {
    id: cell
    property string emoji
    signal chosen()

    objectName: emoji
    width: 44; height: 44
    radius: 10
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: cell.emoji
    Accessible.focusable: true
    Accessible.onPressAction: cell.chosen()
    Keys.onPressed: (event) => {
        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
            event.accepted = true
            cell.chosen()
        }
    }
    color: area.containsMouse ? Theme.hover_bg : "transparent"
    EmojiGlyph { anchors.centerIn: parent; emoji: cell.emoji; size: 26 }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: cell.chosen()
    }
    FocusRing { control: cell }
}
