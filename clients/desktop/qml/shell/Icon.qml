import QtQuick
import QtQuick.Window
import Dwen

// An embedded icon ("icons/{name}.svg"), size × size, drawn in one colour.
Image {
    property string name
    property int size: 16
    property color color: Theme.text_primary
    width: size
    height: size
    fillMode: Image.Stretch
    sourceSize: Qt.size(size * Screen.devicePixelRatio, size * Screen.devicePixelRatio)
    source: name.length > 0 ? Ui.iconSource(name, color) : ""
    smooth: true
}
