import QtQuick
import Dwen

// The keyboard focus of its parent control: a 2 px accent line on the control's own edge, at its
// corner radius, drawn while the control holds the focus and the last input was a key. A control
// filled with the accent sets `gap`: the line then stands that far outside its edge, its corners
// rounded that much more.
Rectangle {
    id: ring
    objectName: "focus-ring"
    property Item control: parent
    property real gap: 0
    anchors.fill: parent
    anchors.margins: -gap
    z: 100
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    radius: (control && control.radius !== undefined ? control.radius : 0) + gap
    // KeyFocus read first: the first ring made brings it into being, so it watches the keys from
    // the start (read only once a control had the focus, it would miss the key that gave it).
    visible: KeyFocus.ringShown && !!control && control.activeFocus
}
