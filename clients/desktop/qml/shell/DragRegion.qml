import QtQuick
import QtQuick.Window
import Dwen

// Makes the area it fills a title-bar area: a single left press arms a window move that the
// next pointer move starts, a double click toggles maximised, a right press opens the window
// menu. Elements above it that take the press themselves (see NoDrag) are left alone.
MouseArea {
    id: region
    acceptedButtons: Qt.LeftButton | Qt.RightButton

    onPressed: (mouse) => {
        if (mouse.button === Qt.RightButton) {
            const at = region.mapToItem(null, mouse.x, mouse.y)
            Chrome.rightPress(region.Window.window, false, at.x, at.y)
        } else {
            Chrome.leftPress(region.Window.window, false, 1)
        }
    }
    onDoubleClicked: (mouse) => {
        if (mouse.button === Qt.LeftButton)
            Chrome.leftPress(region.Window.window, false, 2)
    }
    onPositionChanged: (mouse) => {
        if (mouse.buttons & Qt.LeftButton)
            Chrome.pointerMove(region.Window.window)
    }
    onReleased: (mouse) => {
        if (mouse.button === Qt.LeftButton)
            Chrome.leftRelease()
    }
}
