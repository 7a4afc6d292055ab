import QtQuick
import Dwen

// Shows a tooltip with a text while the pointer rests on its parent. Where a mouse area of the
// parent takes the hover (hoverEnabled), set `area` to it: the tip follows that area, and this
// item's own hover watch stands down so as not to take the hover from it.
Item {
    id: tip
    property string text
    property var area: null
    // Also up while this is set: a control reached by the keyboard shows its tip.
    property bool focused: false
    readonly property bool hovered: area ? area.containsMouse : hover.hovered
    // Whether the tip is up.
    readonly property bool shown: popup.visible
    anchors.fill: parent

    HoverHandler {
        id: hover
        enabled: tip.area === null
    }

    TipPopup {
        id: popup
        visible: (tip.hovered || tip.focused) && tip.text.length > 0
        text: tip.text
    }
}
