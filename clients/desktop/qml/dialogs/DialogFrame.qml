import QtQuick
import QtQuick.Window
import Dwen

// The backdrop of a modal: covers the view that hosts it and takes every press, hover and wheel
// turn, so nothing behind it reacts. It takes keyboard focus only when nothing in the window
// holds it, closes its modal on Escape (any modifiers; the key is never consumed), and hands
// focus to `returnFocusTo` when the modal is done.
FocusScope {
    id: frame
    objectName: "dialog"
    property QtObject model: null
    property Item returnFocusTo: null
    default property alias content: layer.data

    anchors.fill: parent
    z: 1000

    function takeFocusIfFree() {
        const window = frame.Window.window
        if (!window)
            return
        const holder = window.activeFocusItem
        if (holder === null || holder === window.contentItem)
            frame.forceActiveFocus()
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
        function onActiveFocusItemChanged() { frame.takeFocusIfFree() }
    }

    Connections {
        target: frame.model
        ignoreUnknownSignals: true
        function onFinished() {
            if (frame.returnFocusTo)
                frame.returnFocusTo.forceActiveFocus()
        }
    }

    Component.onCompleted: takeFocusIfFree()
}
