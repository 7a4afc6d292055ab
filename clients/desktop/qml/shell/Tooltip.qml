import QtQuick
import QtQuick.Controls.Basic

// Shows a tooltip with a text while the pointer rests on its parent.
Item {
    id: tip
    property string text
    anchors.fill: parent

    HoverHandler {
        id: hover
    }

    ToolTip.visible: hover.hovered && tip.text.length > 0
    ToolTip.text: tip.text
    ToolTip.delay: 500
}
