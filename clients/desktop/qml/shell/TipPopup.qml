import QtQuick
import QtQuick.Controls.Basic
import Dwen

// A tooltip in the palette's colours, its text drawn as plain text (never as markup). The
// style's own tooltip background does not follow a change of theme: it stayed light in dark.
ToolTip {
    id: popup
    delay: 500
    contentItem: Text {
        text: popup.text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 12
        color: Theme.text_primary
    }
    background: Rectangle {
        color: Theme.surface
        border.color: Theme.border
        radius: 6
    }
}
