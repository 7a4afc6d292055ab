import QtQuick

// Two soft shadows under a rounded rectangle, a wide one and a closer one. Each is an image made
// at build time (make_assets.py's SHADOWS: the blur of a rounded rectangle for a corner and blur
// radius) stretched along its straight middle, so that it draws the same on every scene graph,
// the raster one included. The named items lie under the source; their images reach the blur
// beyond it. It is loaded by address, where it is first shown. Put its loader before the source
// (under it) in the source's parent.
Item {
    id: pair
    required property Item source
    property string wideName
    property string closeName
    property real wideOffset: 0
    property int wideRadius: 0
    property real closeOffset: 0
    property int closeRadius: 0
    // The shadows' darkness: black at this opacity where the rectangle stands.
    property real strength: 0.10
    readonly property int corner: source.radius !== undefined ? source.radius : 0

    x: source.x
    y: source.y
    width: source.width
    height: source.height

    component Shadow: Item {
        id: shadow
        property real offset
        property int blur
        // The pair's corner and darkness (the pair is outside the inline component).
        property int corner
        property real strength
        // How far the image reaches beyond the rectangle.
        readonly property int reach: blur + 1
        anchors.fill: parent
        BorderImage {
            x: -shadow.reach
            y: -shadow.reach + shadow.offset
            width: shadow.width + 2 * shadow.reach
            height: shadow.height + 2 * shadow.reach
            border.left: shadow.corner + 2 * shadow.reach
            border.right: shadow.corner + 2 * shadow.reach
            border.top: shadow.corner + 2 * shadow.reach
            border.bottom: shadow.corner + 2 * shadow.reach
            opacity: shadow.strength
            smooth: true
            source: "image://dwen-asset/img/shadow-" + shadow.corner + "-" + shadow.blur + ".png"
        }
    }

    Shadow {
        objectName: pair.wideName
        offset: pair.wideOffset
        blur: pair.wideRadius
        corner: pair.corner
        strength: pair.strength
    }
    Shadow {
        objectName: pair.closeName
        offset: pair.closeOffset
        blur: pair.closeRadius
        corner: pair.corner
        strength: pair.strength
    }
}
