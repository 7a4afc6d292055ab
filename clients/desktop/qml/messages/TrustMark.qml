import QtQuick
import Dwen

// The small mark beside a person's name on their rows while their keys stand changed or
// renewed, with the trust banner's words as its tooltip. Shown only with words. It is a stop of
// the keyboard's focus chain, read as those words, and reached by the keyboard it shows the
// tooltip as the pointer does.
Icon {
    id: mark
    property string words
    property bool changedKeys: false
    visible: words.length > 0
    name: changedKeys ? "alert" : "info"
    size: 14
    color: changedKeys ? Theme.danger : Theme.text_muted
    readonly property real radius: size / 2

    activeFocusOnTab: true
    Accessible.role: Accessible.StaticText
    Accessible.name: mark.words
    Accessible.focusable: true

    Tooltip {
        objectName: mark.objectName + "-tip"
        text: mark.words
        focused: mark.activeFocus && KeyFocus.ringShown
    }
    FocusRing { control: mark; gap: 2 }
}
