import QtQuick
import Dwen

// The small mark beside a person's name on their rows while their keys stand changed or
// renewed, with the trust banner's words as its tooltip. Shown only with words.
Icon {
    id: mark
    property string words
    property bool changedKeys: false
    visible: words.length > 0
    name: changedKeys ? "alert" : "info"
    size: 14
    color: changedKeys ? Theme.danger : Theme.text_muted

    Tooltip {
        objectName: mark.objectName + "-tip"
        text: mark.words
    }
}
