import QtQuick
import Dwen

// Shows a tooltip with a text while the pointer rests on its parent. A mouse area that takes
// the hover (hoverEnabled) keeps it from this item: bind `hovered` to that area's
// `containsMouse` there.
Item {
    id: tip
    property string text
    property bool hovered: hover.hovered
    // Whether the tip is up.
    readonly property bool shown: popup.visible
    anchors.fill: parent

    HoverHandler {
        id: hover
    }

    TipPopup {
        id: popup
        objectName: tip.objectName !== "" ? tip.objectName + "-popup" : ""
        visible: tip.hovered && tip.text.length > 0
        text: tip.text
    }
}
