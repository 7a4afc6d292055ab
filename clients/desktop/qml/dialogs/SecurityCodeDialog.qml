import QtQuick
import Dwen

// The Security code dialog over its view-model.
DialogPanel {
    id: view
    required property SecurityCode dialog
    model: dialog
    title: Ui.t("Security code")
    bodySpacing: 14

    function fill(key: string): string { return Ui.fill(key, { name: view.dialog.name }) }

    Rectangle {
        objectName: "security-state"
        visible: view.dialog.hasCode && view.dialog.stateKind.length > 0
        width: parent.width
        height: stateText.implicitHeight + 20
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: view.dialog.stateKind === "changed" ? Theme.danger : Theme.border
        Icon {
            id: stateIcon
            x: 12
            y: 10
            size: 18
            name: view.dialog.stateKind === "changed" ? "alert"
                : view.dialog.stateKind === "verified" ? "shield-check" : "info"
            color: view.dialog.stateKind === "changed" ? Theme.danger
                 : view.dialog.stateKind === "verified" ? Theme.success : Theme.text_muted
        }
        Text {
            id: stateText
            anchors.left: stateIcon.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 12
            y: 10
            text: view.dialog.stateText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pointSize: Theme.px(13.5)
            color: view.dialog.stateKind === "changed" ? Theme.danger : Theme.text_primary
        }
    }

    Rectangle {
        objectName: "security-code"
        visible: view.dialog.hasCode
        width: parent.width
        height: codeColumn.implicitHeight + 32
        radius: 12
        color: Theme.surface_muted
        Column {
            id: codeColumn
            anchors.centerIn: parent
            spacing: 8
            Repeater {
                model: view.dialog.codeRows
                Row {
                    id: codeRow
                    // A row of the code: its groups of digits.
                    required property var modelData
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 18
                    Repeater {
                        model: codeRow.modelData
                        Text {
                            required property string modelData
                            text: modelData
                            textFormat: Text.PlainText
                            font.family: "monospace"
                            font.pixelSize: 20
                            font.weight: 600
                            color: Theme.text_primary
                        }
                    }
                }
            }
        }
    }

    Text {
        visible: view.dialog.hasCode
        width: parent.width
        text: view.fill("Compare this code with {name} in person or on a call. If it is the same on both screens, nobody else can read what you send each other, not even the server.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pointSize: Theme.px(13.5)
        color: Theme.text_muted
    }

    ErrorLine { message: view.dialog.error }

    Text {
        visible: !view.dialog.hasCode && view.dialog.error.length === 0
        text: Ui.t("Making the code…")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        color: Theme.text_muted
    }

    Row {
        anchors.right: parent.right
        spacing: 8
        PlainButton {
            objectName: "security-close"
            anchors.verticalCenter: parent.verticalCenter
            label: Ui.t("Close")
            onClicked: view.dialog.requestClose()
        }
        PrimaryButton {
            objectName: "security-verify"
            visible: view.dialog.showVerify
            label: Ui.t("Mark as verified")
            busy: view.dialog.busy
            onClicked: view.dialog.verify()
        }
    }
}
