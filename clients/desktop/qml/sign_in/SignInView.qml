import QtQuick
import QtQuick.Controls.Basic
import Dwen

// The sign-in card, centred in the area it is given: the server step (the mark, "Dwen", the
// server field) or the account step (the server, the join offer or the form), then the notice,
// the error line, the primary button and the row of outlined buttons.
Item {
    id: view
    objectName: "sign-in-view"
    property SignIn signIn
    readonly property bool account: !!signIn && signIn.accountStep
    // A hidden card gives its focus up: a field focused at sign-in would otherwise go on taking
    // the keys typed into the workspace that replaced it.
    enabled: visible && !!signIn

    // The first field of the step shown takes the keyboard, so a person types at once: the
    // server field in the server step, the name (creating) or the e-mail (signing in) in the
    // account step. Only a new step moves it; typing and errors leave it where it is.
    readonly property Item firstField: !enabled ? null
                                       : !account ? serverField.input
                                       : signIn.joinOffer ? null
                                       : signIn.creating ? nameField.input : emailField.input
    property Item fieldGiven: null
    onFirstFieldChanged: giveFirstField()
    onSignInChanged: { fieldGiven = null; giveFirstField() }
    function giveFirstField() {
        if (firstField !== fieldGiven) {
            fieldGiven = firstField
            Qt.callLater(view.focusFirstField)
        }
    }
    // Once the step's fields are laid out and shown.
    function focusFirstField() {
        if (!!firstField && firstField === fieldGiven && firstField.visible)
            firstField.forceActiveFocus()
    }
    Component.onCompleted: giveFirstField()

    component Line: Text {
        width: parent ? parent.width : 0
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
    }

    component Heading: Line {
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 24
        font.weight: 800
        color: Theme.text_primary
    }

    component LeadLine: Line {
        horizontalAlignment: Text.AlignHCenter
        font.pointSize: Theme.px(14.5)
        color: Theme.text_muted
    }

    // A labelled input: Enter submits as the primary button does; what is typed goes back to
    // the view-model.
    component Input: Field {
        id: field
        signal edited(string text)
        width: parent ? parent.width : 0
        Connections {
            target: field.input
            function onAccepted() { view.signIn.submit() }
            function onTextEdited() { field.edited(field.input.text) }
        }
    }

    // The card is centred while it fits, and the area scrolls when it is shorter than the card
    // (the smallest window and the create-account form): nothing of the card is out of reach.
    Flickable {
        id: scroller
        objectName: "sign-in-scroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.height + 2 * scroller.margin)
        readonly property int margin: 16
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

    Rectangle {
        id: card
        objectName: "sign-in-card"
        x: Math.round((scroller.width - width) / 2)
        y: Math.round(Math.max(scroller.margin, (scroller.height - height) / 2))
        width: 400
        height: column.implicitHeight + 80
        radius: 22
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        visible: !!view.signIn

        Column {
            id: column
            x: 40
            y: 40
            width: card.width - 80
            spacing: 16

            // ---- The server step
            Item {
                visible: !view.account
                width: parent.width
                height: 44
                Image {
                    anchors.centerIn: parent
                    width: 44
                    height: 44
                    // The logical size: Qt loads it with the window's device pixels.
                    sourceSize.width: 44
                    sourceSize.height: 44
                    source: "image://dwen-asset/img/mark.png"
                }
            }

            Item {
                visible: view.account
                width: parent.width
                height: 56
                ServerTile {
                    objectName: "sign-in-server-icon"
                    anchors.centerIn: parent
                    size: 56
                    radius: 16
                    name: view.signIn ? view.signIn.foundName : ""
                    address: view.signIn ? view.signIn.foundAddress : ""
                    image: view.signIn ? view.signIn.icon : null
                    hasImage: view.signIn ? view.signIn.hasIcon : false
                }
            }

            Heading {
                objectName: "sign-in-heading"
                text: view.account ? view.signIn.foundName : "Dwen"
            }

            LeadLine {
                objectName: "sign-in-lead"
                text: view.signIn ? view.signIn.leadLine : ""
            }

            Input {
                id: serverField
                objectName: "server-field"
                visible: !view.account
                label: Ui.t("Server")
                placeholderText: "chat.example.com"
                text: view.signIn ? view.signIn.serverText : ""
                input.objectName: "server-input"
                onEdited: (typed) => view.signIn.serverText = typed
            }

            // ---- The account step: the join offer
            Column {
                objectName: "join-offer"
                visible: view.account && view.signIn.joinOffer
                width: parent.width
                spacing: 12

                LeadLine {
                    text: view.signIn ? view.signIn.joinLead : ""
                }
                PrimaryButton {
                    objectName: "join-as-home"
                    width: parent.width
                    label: view.signIn ? view.signIn.joinLabel : ""
                    busy: view.signIn ? view.signIn.busy : false
                    onClicked: view.signIn.joinWithHome()
                }
                Item {
                    width: parent.width
                    height: ownAccount.implicitHeight
                    PlainButton {
                        id: ownAccount
                        objectName: "own-account"
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: Ui.t("Use an account on this server")
                        onClicked: view.signIn.useOwnAccount()
                    }
                }
            }

            // ---- The account step: the form
            Rectangle {
                objectName: "mode-tabs"
                visible: view.account && !view.signIn.joinOffer && view.signIn.showTabs
                width: parent.width
                height: tabs.height + 8
                radius: 12
                color: Theme.hover_bg

                Row {
                    id: tabs
                    x: 4
                    y: 4
                    spacing: 4
                    ModeTab {
                        width: (card.width - 80 - 8 - 4) / 2
                        signIn: view.signIn
                        mode: true
                        label: "Create account"
                    }
                    ModeTab {
                        width: (card.width - 80 - 8 - 4) / 2
                        signIn: view.signIn
                        mode: false
                        label: "Sign in"
                    }
                }
            }

            Input {
                id: nameField
                objectName: "name-field"
                visible: view.account && !view.signIn.joinOffer && view.signIn.creating
                label: Ui.t("Full name")
                placeholderText: Ui.t("Ada Lovelace")
                text: view.signIn ? view.signIn.nameText : ""
                input.objectName: "name-input"
                onEdited: (typed) => view.signIn.nameText = typed
            }

            Input {
                id: emailField
                objectName: "email-field"
                visible: view.account && !view.signIn.joinOffer
                label: Ui.t("Email")
                placeholderText: "ada@example.com"
                text: view.signIn ? view.signIn.emailText : ""
                input.objectName: "email-input"
                onEdited: (typed) => view.signIn.emailText = typed
            }

            Input {
                objectName: "password-field"
                visible: view.account && !view.signIn.joinOffer
                label: Ui.t("Password")
                echoMode: TextInput.Password
                text: view.signIn ? view.signIn.passwordText : ""
                input.objectName: "password-input"
                onEdited: (typed) => view.signIn.passwordText = typed
            }

            Input {
                objectName: "confirm-field"
                visible: view.account && !view.signIn.joinOffer && view.signIn.creating
                label: Ui.t("Password again")
                echoMode: TextInput.Password
                text: view.signIn ? view.signIn.confirmText : ""
                input.objectName: "confirm-input"
                onEdited: (typed) => view.signIn.confirmText = typed
            }

            Line {
                objectName: "closed-notice"
                visible: view.account && !view.signIn.joinOffer && view.signIn.closedNotice
                text: Ui.t("This server is not taking new accounts. If you do not have one, ask its admin to add you.")
                font.pointSize: Theme.px(13.5)
                color: Theme.text_muted
            }

            Item {
                visible: view.account && !view.signIn.joinOffer && view.signIn.showForgot
                width: parent.width
                height: forgot.implicitHeight
                PlainButton {
                    id: forgot
                    objectName: "forgot"
                    label: Ui.t("Forgot your password?")
                    onClicked: view.signIn.forgotPassword()
                }
            }

            // ---- The common tail
            Line {
                objectName: "sign-in-notice"
                visible: text.length > 0
                text: view.signIn ? view.signIn.notice : ""
                font.pointSize: Theme.px(13.5)
                color: Theme.text_muted
            }

            Line {
                objectName: "sign-in-error"
                visible: text.length > 0
                text: view.signIn ? view.signIn.error : ""
                font.pointSize: Theme.px(13.5)
                color: Theme.danger
            }

            PrimaryButton {
                objectName: "sign-in"
                visible: !(view.account && view.signIn.joinOffer)
                width: parent.width
                label: view.signIn ? view.signIn.primaryLabel : ""
                busy: view.signIn ? view.signIn.busy : false
                onClicked: view.signIn.submit()
            }

            Item {
                width: parent.width
                height: buttons.implicitHeight
                Row {
                    id: buttons
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    PlainButton {
                        objectName: "change-server"
                        visible: view.account
                        label: Ui.t("Use another server")
                        onClicked: view.signIn.useAnotherServer()
                    }
                    // Stops a sign-in while it runs (a server may ask for a long stretching
                    // of the password).
                    PlainButton {
                        objectName: "cancel-sign-in"
                        visible: !!view.signIn && view.signIn.canStop
                        label: Ui.t("Stop")
                        onClicked: view.signIn.stopSignIn()
                    }
                    PlainButton {
                        objectName: "cancel-add"
                        visible: !!view.signIn && view.signIn.adding
                        label: Ui.t("Cancel")
                        onClicked: view.signIn.cancel()
                    }
                }
            }
        }
    }
    }
}
