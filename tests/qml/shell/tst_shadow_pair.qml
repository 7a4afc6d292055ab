import QtQuick
import QtTest
import Dwen

// The soft shadows under a raised panel (the me menu's pair) draw on the scene graph these tests
// run on, the raster one: below the panel, where its offsets take them, and not above it.
Item {
    id: root
    width: 400
    height: 300

    Rectangle { anchors.fill: parent; color: "#ffffff" }
    Loader {
        id: shadows
        Component.onCompleted: setSource("qrc:/Dwen/shell/ShadowPair.qml", {
            source: panel, wideName: "shadow-wide", closeName: "shadow-close",
            wideOffset: 10, wideRadius: 15, closeOffset: 4, closeRadius: 6
        })
    }
    // As light as the background, so that only the shadows differ from it.
    Rectangle {
        id: panel
        x: 100; y: 60; width: 200; height: 120
        radius: 16
        color: "#ffffff"
    }

    TestCase {
        name: "ShadowPair"
        when: windowShown

        function test_the_named_shadows_lie_under_the_panel() {
            tryVerify(() => shadows.status === Loader.Ready)
            for (const id of ["shadow-wide", "shadow-close"]) {
                const shadow = findChild(shadows.item, id)
                verify(shadow !== null, id)
                const at = shadow.mapToItem(root, 0, 0)
                compare([at.x, at.y, shadow.width, shadow.height], [100, 60, 200, 120], id)
            }
        }

        function test_the_shadows_draw_below_the_panel_and_fade_out() {
            tryVerify(() => shadows.status === Loader.Ready)
            const below = () => grabImage(root).red(200, 184)
            tryVerify(() => below() < 240, 5000, "a shadow below the panel's middle")
            const image = grabImage(root)
            // Darkest at the panel's edge, fading with the distance.
            verify(image.red(200, 182) < image.red(200, 192), "fades downwards")
            verify(image.red(200, 192) < image.red(200, 200), "fades further")
            compare(image.red(200, 215), 255, "nothing beyond the wide blur's reach")
            // The offsets take the shadows down: none above the panel, a little at its sides.
            compare(image.red(200, 52), 255, "none above the panel")
            verify(image.red(95, 150) < 255, "a little at the side")
            compare(image.red(80, 150), 255, "none beyond the side's reach")
            // Grey: black at the pair's strength.
            compare(image.green(200, 184), image.red(200, 184))
            compare(image.blue(200, 184), image.red(200, 184))
        }
    }
}
