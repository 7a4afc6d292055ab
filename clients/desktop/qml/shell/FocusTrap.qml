import QtQuick
import Dwen

// Keeps the keyboard's Tab steps inside `scope` while it is active: a step that leaves it comes
// back in at its other end (Tab at the first stop, Shift+Tab at the last). The focus moving out
// by any other way (a click, a view taking it) is left alone.
Item {
    id: trap
    property Item scope: parent
    property bool active: !!scope && scope.visible

    // Where a step out of the scope goes instead; null when nothing inside takes the focus.
    function reenter(step: int): Item {
        const stop = KeyFocus.edge(trap.scope, step > 0)
        if (stop)
            stop.forceActiveFocus(step > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        return stop
    }

    // The focus moved: looked at once the move is done, never from inside it.
    Timer {
        id: check
        interval: 0
        onTriggered: {
            const window = trap.scope ? trap.scope.Window.window : null
            if (!trap.active || !window || KeyFocus.step === 0 || !trap.leftScope)
                return
            trap.leftScope = false
            if (!KeyFocus.within(window.activeFocusItem, trap.scope))
                trap.reenter(KeyFocus.step)
        }
    }
    // Set when the focus leaves the scope from inside it.
    property bool leftScope: false
    property bool wasInside: false
    Connections {
        target: trap.scope ? trap.scope.Window.window : null
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            const window = trap.scope.Window.window
            const now = KeyFocus.within(window.activeFocusItem, trap.scope)
            if (trap.wasInside && !now && trap.active)
                trap.leftScope = true
            trap.wasInside = now
            if (trap.leftScope)
                check.restart()
        }
    }
}
