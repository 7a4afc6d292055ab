import QtQuick
import QtTest
import Dwen

// The sign-in card by its element ids: the server step, the account step's modes, the join
// offer, the Connect's password reset, and the error and notice lines.
Item {
    id: root
    width: 900
    height: 900

    SignInView {
        id: card
        anchors.fill: parent
    }

    function find(id) {
        return tc.findChild(card, id)
    }
    function shown(id) {
        for (let at = find(id); at !== null; at = at.parent)
            if (!at.visible)
                return false
        return true
    }

    TestCase {
        id: tc
        name: "SignInCard"
        when: windowShown

        function init() {
            card.signIn = null
            card.visible = true
        }

        function test_first_run_shows_only_the_server_step() {
            card.signIn = appFixtures.signIn(false)
            verify(shown("server-field"))
            compare(find("sign-in").label, "Continue")
            compare(find("sign-in-heading").text, "Dwen")
            compare(find("sign-in-lead").text, "Enter your server's address or invite link.")
            verify(!shown("cancel-add"))
            verify(!shown("change-server"))
            verify(!shown("email-field"))
        }

        function test_the_add_server_view_offers_cancel() {
            const view = appFixtures.signIn(true)
            card.signIn = view
            compare(find("sign-in-lead").text, "Add a server by its address or invite link.")
            verify(shown("cancel-add"))
            appFixtures.found(view, "open")
            verify(shown("cancel-add"))
            verify(shown("change-server"))
        }

        function test_an_empty_server_field_is_refused_by_enter() {
            const view = appFixtures.signIn(false)
            card.signIn = view
            const input = find("server-input")
            input.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(shown("sign-in-error"))
            compare(find("sign-in-error").text, "Enter your server's address.")
        }

        function test_modes_of_an_open_server() {
            const view = appFixtures.signIn(true)
            card.signIn = view
            appFixtures.found(view, "open")
            waitForRendering(card)
            verify(view.accountStep)
            compare(find("sign-in-heading").text, "Lakeside")
            compare(find("sign-in-lead").text, "chat.lakeside.org")
            verify(shown("mode-tabs"))
            verify(find("Create account").selected)
            verify(shown("name-field"))
            verify(shown("confirm-field"))
            compare(find("sign-in").label, "Create account")

            mouseClick(find("Sign in"))
            tryVerify(() => !view.creating)
            waitForRendering(card)
            verify(!shown("name-field"))
            verify(!shown("confirm-field"))
            verify(shown("password-field"))
            compare(find("sign-in").label, "Sign in")
            verify(!shown("forgot"), "only a Connect offers the password reset")

            // Enter in the e-mail field submits: the empty password is reported.
            find("email-input").forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            compare(find("sign-in-error").text, "Enter your password.")
            mouseClick(find("Create account"))
            tryVerify(() => !shown("sign-in-error"), 5000, "choosing a mode clears the error")
            waitForRendering(card)

            mouseClick(find("change-server"))
            verify(!view.accountStep)
            verify(shown("server-field"))
        }

        function test_a_closed_server_shows_its_notice_and_no_tabs() {
            const view = appFixtures.signIn(false)
            card.signIn = view
            appFixtures.found(view, "closed")
            verify(!shown("mode-tabs"))
            verify(shown("closed-notice"))
            verify(!shown("name-field"))
            appFixtures.found(view, "")
            verify(!shown("closed-notice"))
            verify(!shown("mode-tabs"))
        }

        function test_a_connect_offers_the_password_reset_in_sign_in_mode() {
            const view = appFixtures.signIn(false)
            card.signIn = view
            appFixtures.found(view, "open", "connect")
            waitForRendering(card)
            verify(find("sign-in-lead").text.indexOf("Your Dwen account at") === 0)
            verify(!shown("forgot"), "create mode")
            mouseClick(find("Sign in"))
            tryVerify(() => shown("forgot"))
            waitForRendering(card)
            mouseClick(find("forgot"))
            compare(find("sign-in-error").text, "Enter your email address first.")
        }

        function test_the_join_offer_replaces_the_form() {
            const view = appFixtures.signIn(false, "home.example")
            card.signIn = view
            appFixtures.found(view, "open", "", "any")
            waitForRendering(card)
            verify(shown("join-offer"))
            compare(find("join-as-home").label, "Join as @ada@home.example")
            verify(!shown("sign-in"))
            verify(!shown("mode-tabs"))
            verify(!shown("email-field"))
            verify(shown("change-server"))
            mouseClick(find("own-account"))
            tryVerify(() => !shown("join-offer"))
            verify(shown("sign-in"))

            appFixtures.found(view, "open", "", "list:elsewhere.example")
            verify(!shown("join-offer"))
        }

        function test_a_hidden_or_emptied_card_takes_no_keys() {
            const hide = [function () { card.visible = false }, function () { card.signIn = null }]
            for (const step of hide) {
                card.visible = true
                const view = appFixtures.signIn(false)
                card.signIn = view
                const input = find("server-input")
                input.forceActiveFocus()
                verify(input.activeFocus)
                step()
                verify(!input.activeFocus, "the field gave its focus up")
                keyClick(Qt.Key_A)
                compare(input.text, "", "a key reached the field")
            }
        }

        function test_outside_text_is_plain() {
            const view = appFixtures.signIn(false)
            card.signIn = view
            appFixtures.found(view, "open")
            compare(find("sign-in-heading").textFormat, Text.PlainText)
            compare(find("sign-in-error").textFormat, Text.PlainText)
            compare(find("sign-in-notice").textFormat, Text.PlainText)
        }
    }
}
