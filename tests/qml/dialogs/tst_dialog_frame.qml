import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Dwen

// The dialog frame: Escape with any modifiers, the backdrop in front of the sidebar, the keyboard
// taken on opening and back from the view behind and handed back to the composer, replacing
// without events, the scrolling body, and Enter in the inputs.
Item {
    id: root
    width: 800
    height: 600
    property int escapesSeen: 0
    Keys.onPressed: (event) => { if (event.key === Qt.Key_Escape) ++escapesSeen }

    MouseArea {
        id: sidebar
        objectName: "sidebar"
        width: 200
        height: parent.height
        hoverEnabled: true
        property int clicks: 0
        property int wheels: 0
        onClicked: ++clicks
        onWheel: (wheel) => { ++wheels; wheel.accepted = true }
    }

    TextField {
        id: composer
        objectName: "composer"
        x: 220
        y: 560
        width: 400
    }

    Component {
        id: newChannel
        NewChannelDialog {
            dialog: NewChannel {}
            returnFocusTo: composer
        }
    }
    Component {
        id: members
        MembersDialog {
            dialog: Members {}
            returnFocusTo: composer
        }
    }
    Component {
        id: newDm
        NewDmDialog {
            dialog: NewDm {}
            returnFocusTo: composer
        }
    }
    Component {
        id: status
        SetStatusDialog {
            dialog: StatusDialog {}
            returnFocusTo: composer
        }
    }
    Component {
        id: editMessage
        EditMessageDialog {
            dialog: EditMessage {}
            returnFocusTo: composer
        }
    }
    Component {
        id: tall
        DialogPanel {
            model: Members {}
            title: "Tall"
            Rectangle { objectName: "tall-content"; width: 100; height: 2000; color: "red" }
        }
    }

    Loader {
        id: slot
        anchors.fill: parent
    }

    SignalSpy { id: finished; signalName: "finished" }

    // The workspace's slot gives the dialog to its view as an initial property.
    Loader { id: workspaceSlot; anchors.fill: parent }


    function find(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function open(component) {
        slot.sourceComponent = null
        slot.sourceComponent = component
        finished.clear()
        finished.target = slot.item.dialog !== undefined ? slot.item.dialog : slot.item.model
        return slot.item
    }

    TestCase {
        name: "DialogFrame"
        when: windowShown

        function cleanup() {
            slot.sourceComponent = null
            sidebar.clicks = 0
            sidebar.wheels = 0
            root.escapesSeen = 0
            composer.focus = false
            composer.text = ""
            root.forceActiveFocus()
        }

        function test_escape_with_any_modifier_closes() {
            const modifiers = [Qt.NoModifier, Qt.ShiftModifier, Qt.ControlModifier, Qt.AltModifier]
            for (let i = 0; i < modifiers.length; ++i) {
                open(newChannel)
                tryVerify(() => find(slot.item, "channel-name").input.activeFocus)
                keyClick(Qt.Key_Escape, modifiers[i])
                compare(finished.count, 1, "modifier " + modifiers[i])
                compare(root.escapesSeen, i + 1, "the key travels on")
                verify(composer.activeFocus, "the composer has focus again")
            }
        }

        function test_backdrop_takes_presses_hover_and_wheel() {
            open(members)
            mouseClick(root, 100, 300)
            mouseMove(root, 120, 320)
            mouseWheel(root, 100, 300, 0, -120)
            compare(sidebar.clicks, 0)
            compare(sidebar.wheels, 0)
            verify(!sidebar.containsMouse)
            compare(finished.count, 0)
        }

        // However the keyboard is held when the modal opens, the frame takes it: a letter
        // reaches nothing behind, Return submits nothing, Escape closes it and the composer has
        // the keyboard again.
        function test_frame_takes_the_keyboard_when_it_opens_data() {
            return [
                { tag: "a clicked composer", before: () => mouseClick(composer) },
                { tag: "the view around it", before: () => {} },  // as cleanup leaves it
            ]
        }
        function test_frame_takes_the_keyboard_when_it_opens(data) {
            data.before()
            const view = open(members)
            tryVerify(() => view.activeFocus, 1000, "the frame has the keyboard")
            keyClick("q")
            compare(composer.text, "", "the letter does not reach the composer")
            keyClick(Qt.Key_Return)
            compare(finished.count, 0, "Return does nothing")
            keyClick(Qt.Key_Escape)
            compare(finished.count, 1, "Escape closes")
            verify(composer.activeFocus, "the composer has the keyboard again")
            keyClick("y")
            compare(composer.text, "y")
            composer.text = ""
        }

        // A view behind that asks for the keyboard while the modal is open (a composer when the
        // workspace changes) does not keep it; a click into the modal's own input does.
        function test_focus_taken_back_from_behind_never_from_its_inputs() {
            const view = open(newChannel)
            const name = find(view, "channel-name").input
            const purpose = find(view, "channel-purpose").input
            tryVerify(() => name.activeFocus)
            composer.forceActiveFocus()  // what the view behind does
            tryVerify(() => view.activeFocus, 1000, "the frame takes the keyboard back")
            keyClick("q")
            compare(composer.text, "")
            compare(name.text, "q", "back where it was in the modal")
            mouseClick(purpose)
            verify(purpose.activeFocus)
            wait(0)
            keyClick("p")
            compare(purpose.text, "p", "the modal's own input keeps the keyboard")
            compare(name.text, "q")
            keyClick(Qt.Key_Escape)
            compare(finished.count, 1)
            verify(composer.activeFocus)
        }

        function test_close_button() {
            open(members)
            mouseClick(find(slot.item, "dialog-close"))
            compare(finished.count, 1)
            verify(composer.activeFocus)
        }

        function test_replaced_dialog_emits_nothing() {
            open(newChannel)
            const first = slot.item.dialog
            const spy = Qt.createQmlObject('import QtTest; SignalSpy { signalName: "finished" }', root)
            spy.target = first
            slot.sourceComponent = members
            compare(spy.count, 0)
            spy.destroy()
        }

        function test_tall_body_scrolls_under_a_fixed_header() {
            open(tall)
            const card = find(slot.item, "dialog-card")
            const body = find(slot.item, "dialog-body")
            verify(card.height <= root.height * 0.86 + 0.5)
            verify(body.contentHeight > body.height)
            const close = find(slot.item, "dialog-close")
            const before = close.mapToItem(root, 0, 0).y
            body.contentY = 500
            compare(close.mapToItem(root, 0, 0).y, before)
            verify(card.width <= 480)
        }

        function test_enter_in_the_inputs() {
            const view = open(newChannel)
            tryVerify(() => find(view, "channel-name").input.activeFocus)
            keyClick(Qt.Key_Return)
            compare(view.dialog.error, "Give the channel a name.")
            find(view, "channel-purpose").input.forceActiveFocus()
            keyClick("#")
            keyClick(Qt.Key_Enter)
            compare(view.dialog.error, "Give the channel a name.")
            compare(view.dialog.busy, false)

            const dm = open(newDm)
            tryVerify(() => find(dm, "dm-to").input.activeFocus)
            keyClick("a")
            keyClick(Qt.Key_Return)
            compare(dm.dialog.busy, false, "nobody chosen: Enter sends nothing")

            const st = open(status)
            tryVerify(() => find(st, "status-text").activeFocus)
            keyClick(Qt.Key_Return)
            verify(st.dialog.saving || st.dialog.error.length > 0, "Enter saves")
        }

        function test_each_view_takes_its_dialog_as_an_initial_property() {
            const views = [
                ["MembersDialog.qml", "Members"],
                ["SecurityCodeDialog.qml", "Security code"],
                ["DeleteMessageDialog.qml", "Delete message"],
                ["EditMessageDialog.qml", "Edit message"],
                ["NewChannelDialog.qml", "New channel"],
                ["NewDmDialog.qml", "New message"],
                ["SetStatusDialog.qml", "Set a status"],
            ]
            const models = {
                "MembersDialog.qml": "Members {}",
                "SecurityCodeDialog.qml": "SecurityCode {}",
                "DeleteMessageDialog.qml": "DeleteMessage {}",
                "EditMessageDialog.qml": "EditMessage {}",
                "NewChannelDialog.qml": "NewChannel {}",
                "NewDmDialog.qml": "NewDm {}",
                "SetStatusDialog.qml": "StatusDialog {}",
            }
            for (let i = 0; i < views.length; ++i) {
                const model = Qt.createQmlObject("import Dwen; " + models[views[i][0]], root)
                workspaceSlot.setSource("qrc:/Dwen/dialogs/" + views[i][0], { dialog: model })
                verify(workspaceSlot.item !== null, views[i][0])
                compare(workspaceSlot.item.dialog, model)
                compare(workspaceSlot.item.title, views[i][1])
                verify(find(workspaceSlot.item, "dialog-close") !== null)
                workspaceSlot.source = ""
                model.destroy()
            }
        }

        function test_edit_box_grows_to_fourteen_lines_then_scrolls() {
            const view = open(editMessage)
            const editor = find(view, "edit-text")
            const box = find(view, "edit-box")
            verify(editor !== null && box !== null)
            const line = editor.font.pixelSize * 1.35
            editor.text = "one line"
            compare(box.height, 3 * line + 4, "three lines at least")
            editor.text = Array(8).fill("line").join("\n")
            compare(box.height, 8 * line + 4, "grows with the text")
            editor.text = Array(40).fill("line").join("\n")
            compare(box.height, 14 * line + 4, "fourteen lines at most")
            verify(box.contentHeight > box.height, "the rest scrolls")
            verify(box.clip, "nothing is drawn outside the box")
        }

        function test_a_click_at_the_edit_boxs_right_end_reaches_the_editor() {
            const view = open(editMessage)
            const editor = find(view, "edit-text")
            const box = find(view, "edit-box")
            editor.text = "short"
            composer.forceActiveFocus()
            verify(!editor.activeFocus)
            mouseClick(box, box.width - 3, 8)
            verify(editor.activeFocus, "the press reached the editor, not a hidden bar")
            editor.text = Array(40).fill("line").join("\n")
            tryVerify(() => box.ScrollBar.vertical.policy === ScrollBar.AsNeeded)
        }

        function test_private_toggle() {
            const view = open(newChannel)
            mouseClick(find(view, "private"))
            compare(view.dialog.isPrivate, true)
            mouseClick(find(view, "private"))
            compare(view.dialog.isPrivate, false)
        }
    }
}
