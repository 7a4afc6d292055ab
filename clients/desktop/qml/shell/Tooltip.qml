import QtQuick
import Dwen

// Shows a tooltip with a text while the pointer rests on its parent. Where a mouse area of the
// parent takes the hover (hoverEnabled), set `area` to it: the tip follows that area, and this
// item's own hover watch stands down so as not to take the hover from it. The tip itself (a
// popup of the UI kit, dear to make) is made when it is first wanted and kept from then on.
Item {
    id: tip
    property string text
    property var area: null
    // Also up while this is set: a control reached by the keyboard shows its tip.
    property bool focused: false
    readonly property bool hovered: area ? area.containsMouse : hover.hovered
    readonly property bool wanted: (hovered || focused) && text.length > 0
    // Whether the tip is up.
    readonly property bool shown: popup.item !== null && popup.item.visible
    anchors.fill: parent

    HoverHandler {
        id: hover
        enabled: tip.area === null
    }

    Loader {
        id: popup
        active: false
        onLoaded: item.visible = Qt.binding(() => tip.wanted)
        // Placed over the same item as a tip declared here would be.
        sourceComponent: TipPopup { parent: tip; text: tip.text }
    }
    onWantedChanged: if (wanted) popup.active = true
}
