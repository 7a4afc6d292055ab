import QtQuick
import Dwen

// Shows a tooltip with a text while the pointer rests on its parent.
Item {
    id: tip
    property string text
    anchors.fill: parent

    HoverHandler {
        id: hover
    }

    TipPopup {
        visible: hover.hovered && tip.text.length > 0
        text: tip.text
    }
}
