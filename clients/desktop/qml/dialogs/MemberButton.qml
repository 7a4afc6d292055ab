import QtQuick
import Dwen

// An icon button of a member row, 30 × 30.
Item {
    id: button
    property string icon
    property bool danger: false
    // What assistive technology reads: the button's action.
    property string name
    signal clicked()
    width: 30
    height: 30
    Clickable {
        radius: 8
        name: button.name
        onClicked: button.clicked()
    }
    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: 17
        color: button.danger ? Theme.danger : Theme.text_muted
    }
}
