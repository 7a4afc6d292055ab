import QtQuick
import Dwen

// An embedded icon ("icons/{name}.svg"), size × size logical pixels, drawn in one colour.
// The picture is asked for at its logical size and Qt renders it with the window's device
// pixels (twice as many at a scale of 2). Its implicit size is the logical size, whatever the
// pixels, so a layout gives it size × size at every scale.
Item {
    id: icon
    property string name
    property int size: 16
    property color color: Theme.text_primary
    readonly property alias source: picture.source
    readonly property alias status: picture.status
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Image {
        id: picture
        anchors.fill: parent
        fillMode: Image.Stretch
        sourceSize: Qt.size(icon.size, icon.size)
        source: icon.name.length > 0 ? Ui.iconSource(icon.name, icon.color) : ""
        smooth: true
    }
}
