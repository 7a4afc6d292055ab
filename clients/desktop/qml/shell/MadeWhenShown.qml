import QtQuick

// A part that most of the time does not show, made the first time it shows and kept from then on:
// until then it costs this one empty item. `shows` says when the part is shown; the part itself
// is the sourceComponent, laid out where this item stands (a part with a size of its own gives
// it to this item).
Loader {
    id: part
    property bool shows: false
    visible: shows
    active: false
    onShowsChanged: if (shows) active = true
    Component.onCompleted: if (shows) active = true
}
