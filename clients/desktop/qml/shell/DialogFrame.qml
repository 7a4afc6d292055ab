import QtQuick
import QtQuick.Window
import Dwen

// The backdrop of a modal: covers the view that hosts it and takes every press, hover and wheel
// turn, so nothing behind it reacts. It takes the keyboard when it opens unless the focus is
// already inside it, and takes it back whenever it moves to a view behind it (a composer asking
// for it, a focused row that went away), so no key reaches what the modal covers; it never takes
// it from one of its own inputs nor from another modal. It closes its modal on Escape (any
// modifiers; the key is never consumed), and hands focus to `returnFocusTo` when the modal is
// done. Tab and Shift+Tab go round its own controls: a step out of it comes back in at its other
// end.
FocusScope {
    id: frame
    objectName: "dialog"
    property QtObject model: null
    property Item returnFocusTo: null
    default property alias content: layer.data

    anchors.fill: parent
    z: 1000

    // Marks the modals for one another: focus inside one is never taken by another.
    readonly property bool modalLayer: true

    function holdsFocusOfModal(item: Item): bool {
        for (let at = item; at; at = at.parent) {
            if (at === frame)
                return true
            if (at.modalLayer === true && at.visible)
                return true
        }
        return false
    }

    // `stepped`: the focus left for a view behind, where a Tab step brings it back in at the
    // other end of the modal's controls.
    function takeFocusUnlessInside(stepped: bool) {
        const window = frame.Window.window
        if (!window || !frame.visible || frame.closing)
            return
        if (holdsFocusOfModal(window.activeFocusItem))
            return
        const step = stepped ? KeyFocus.step : 0
        const stop = step !== 0 ? KeyFocus.edge(frame, step > 0) : null
        if (stop)
            stop.forceActiveFocus(step > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        else
            frame.forceActiveFocus()
    }

    // Set once the modal asked to close: the focus goes where the close sends it.
    property bool closing: false

    // The focus moved: looked at once the move is done, never from inside it.
    Timer {
        id: refocus
        interval: 0
        onTriggered: frame.takeFocusUnlessInside(true)
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.45)
    }

    MouseArea {
        objectName: "dialog-backdrop"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        onWheel: (wheel) => { wheel.accepted = true }
    }

    Item {
        id: layer
        anchors.fill: parent
    }

    Keys.onPressed: (event) => {
        if (DialogRules.closesModal(event.key) && frame.model)
            frame.model.requestClose()
        event.accepted = false
    }

    Connections {
        target: frame.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() { refocus.restart() }
    }

    Connections {
        target: frame.model
        ignoreUnknownSignals: true
        function onFinished() {
            frame.closing = true
            if (frame.returnFocusTo)
                frame.returnFocusTo.forceActiveFocus()
        }
    }

    Component.onCompleted: takeFocusUnlessInside(false)
}
