import QtQuick
import Qt5Compat.GraphicalEffects

// Two soft shadows under an item, a wide one and a closer one, both drawn from the item itself.
// It is loaded by address, where it is first shown, so that the effects' module and items are
// made then and not with the view that holds it. Put its loader before the item (under it) in
// the item's parent.
Item {
    id: pair
    required property Item source
    property string wideName
    property string closeName
    property real wideOffset: 0
    property real wideRadius: 0
    property int wideSamples: 0
    property real closeOffset: 0
    property real closeRadius: 0
    property int closeSamples: 0
    property color color: Qt.rgba(0, 0, 0, 0.10)

    x: source.x
    y: source.y
    width: source.width
    height: source.height

    DropShadow {
        objectName: pair.wideName
        anchors.fill: parent
        source: pair.source
        verticalOffset: pair.wideOffset
        radius: pair.wideRadius
        samples: pair.wideSamples
        color: pair.color
    }
    DropShadow {
        objectName: pair.closeName
        anchors.fill: parent
        source: pair.source
        verticalOffset: pair.closeOffset
        radius: pair.closeRadius
        samples: pair.closeSamples
        spread: 0
        color: pair.color
    }
}
