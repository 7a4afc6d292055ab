import QtQuick
import QtQuick.Window
import QtTest
import Dwen

// The sign-in card from the keyboard alone: Tab and Shift+Tab go round its controls in reading
// order from the field the card focuses, Space and Return on a control do what its click does,
// and every control can be read by assistive technology.
Item {
    id: root
    width: 900
    height: 900

    SignInView {
        id: card
        anchors.fill: parent
    }

    // The element id of what holds the keyboard: the focused item's or its nearest named
    // ancestor's.
    function focusedId() {
        for (let at = root.Window.activeFocusItem; at; at = at.parent) {
            if (at.objectName.length > 0)
                return at.objectName
        }
        return ""
    }

    // A card in a state: "server", "create", "sign-in", "join" or "connect"; the adding view
    // offers "Cancel".
    function make(state) {
        const view = appFixtures.signIn(true, state === "join" ? "home.example" : "")
        if (state === "create" || state === "sign-in")
            appFixtures.found(view, "open")
        else if (state === "join")
            appFixtures.found(view, "open", "", "any")
        else if (state === "connect")
            appFixtures.found(view, "open", "connect")
        if (state === "sign-in" || state === "connect")
            view.chooseMode(false)
        card.signIn = view
        return view
    }

    // What a press changes: the view's state as a person sees it.
    function snapshot(view) {
        return JSON.stringify({
            account: view.accountStep, creating: view.creating, join: view.joinOffer,
            error: view.error, stopped: card.signIn !== view
        })
    }

    TestCase {
        id: tc
        name: "SignInKeys"
        when: windowShown

        function init() {
            card.signIn = null
        }

        // The card focuses its first field by itself, once laid out.
        function opened(state, first) {
            const view = make(state)
            tryVerify(() => root.focusedId() === first, 5000, "the card focuses " + first)
            waitForRendering(card)
            return view
        }

        function steps(count, modifiers) {
            const seen = []
            for (let i = 0; i < count; ++i) {
                keyClick(Qt.Key_Tab, modifiers)
                seen.push(root.focusedId())
            }
            return seen
        }

        function test_tab_goes_round_in_reading_order_data() {
            return [
                { tag: "server step", state: "server", first: "server-input",
                  round: ["sign-in", "cancel-add", "server-input"] },
                { tag: "create account", state: "create", first: "name-input",
                  round: ["email-input", "password-input", "confirm-input", "sign-in",
                          "change-server", "cancel-add", "Create account", "Sign in",
                          "name-input"] },
                { tag: "sign in", state: "sign-in", first: "email-input",
                  round: ["password-input", "sign-in", "change-server", "cancel-add",
                          "Create account", "Sign in", "email-input"] },
                { tag: "a Connect's password reset", state: "connect", first: "email-input",
                  round: ["password-input", "forgot", "sign-in", "change-server", "cancel-add",
                          "Create account", "Sign in", "email-input"] },
            ]
        }

        function test_tab_goes_round_in_reading_order(data) {
            opened(data.state, data.first)
            compare(steps(data.round.length, Qt.NoModifier), data.round, "Tab")
            const back = data.round.slice(0, -1).reverse()
            back.push(data.first)
            compare(steps(back.length, Qt.ShiftModifier), back, "Shift+Tab")
        }

        function test_the_join_offer_from_the_keyboard() {
            make("join")
            waitForRendering(card)
            // The offer focuses no field: Tab finds its first button, then goes round.
            let reached = false
            for (let i = 0; i < 8 && !reached; ++i) {
                keyClick(Qt.Key_Tab)
                reached = root.focusedId() === "join-as-home"
            }
            verify(reached, "Tab reaches the offer")
            compare(steps(4, Qt.NoModifier), ["own-account", "change-server", "cancel-add", "join-as-home"])
        }

        function test_space_and_return_do_what_a_click_does_data() {
            return [
                { tag: "Space on the Sign in tab", state: "create", control: "Sign in", key: Qt.Key_Space },
                { tag: "Return on the Create account tab", state: "sign-in", control: "Create account", key: Qt.Key_Return },
                { tag: "Return on the primary button", state: "sign-in", control: "sign-in", key: Qt.Key_Return },
                { tag: "Space on the primary button", state: "server", control: "sign-in", key: Qt.Key_Space },
                { tag: "Enter on another server", state: "create", control: "change-server", key: Qt.Key_Enter },
                { tag: "Space on the password reset", state: "connect", control: "forgot", key: Qt.Key_Space },
                { tag: "Return on the own account", state: "join", control: "own-account", key: Qt.Key_Return },
            ]
        }

        function test_space_and_return_do_what_a_click_does(data) {
            // By the pointer first, on a card of its own.
            const clicked = make(data.state)
            waitForRendering(card)
            const before = snapshot(clicked)
            mouseClick(findChild(card, data.control))
            const afterClick = snapshot(clicked)
            verify(afterClick !== before, "the click changes something: " + before)

            card.signIn = null
            const view = make(data.state)
            waitForRendering(card)
            let reached = false
            for (let i = 0; i < 12 && !reached; ++i) {
                keyClick(Qt.Key_Tab)
                reached = root.focusedId() === data.control
            }
            verify(reached, "Tab reaches " + data.control)
            compare(snapshot(view), before, "reaching it changes nothing")
            keyClick(data.key)
            compare(snapshot(view), afterClick)
        }

        function test_every_control_is_named_data() {
            return [
                { tag: "server step", state: "server" },
                { tag: "create account", state: "create" },
                { tag: "a Connect", state: "connect" },
                { tag: "join offer", state: "join" },
            ]
        }

        function test_every_control_is_named(data) {
            make(data.state)
            waitForRendering(card)
            compare(appFixtures.unusableControls(card), [])
        }
    }
}
