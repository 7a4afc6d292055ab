import QtQuick
import Dwen

// The New message dialog over its view-model.
DialogPanel {
    id: view
    required property NewDm dialog
    model: dialog
    title: Ui.t("New message")

    Field {
        id: toField
        objectName: "dm-to"
        input.objectName: "dm-to-input"
        width: parent.width
        label: Ui.t("To")
        placeholderText: Ui.t("A name or @handle")
        text: view.dialog.query
    }
    Connections {
        target: toField.input
        function onAccepted() { view.dialog.openDm() }
        function onTextChanged() { view.dialog.query = toField.text }
    }

    // The people chosen and those offered: lists of their own that make only the rows that
    // show.
    component RowList: ListView {
        width: parent ? parent.width : 0
        height: contentHeight
        interactive: false
        reuseItems: true
    }

    RowList {
        model: view.dialog.chosenRows
        delegate: PersonRow {
            required property var model
            // Follows the model: a changed row is drawn anew in the same item.
            readonly property personRow row: model.row
            // A row put aside for reuse keeps no element id.
            property bool pooled: false
            ListView.onPooled: pooled = true
            ListView.onReused: pooled = false
            objectName: pooled ? "" : Ui.dynamicId("person", row.id)
            person: row
            chosen: true
            onClicked: { toField.input.forceActiveFocus(); view.dialog.togglePerson(row.id) }
        }
    }

    Column {
        width: parent.width
        RowList {
            model: view.dialog.offeredRows
            delegate: PersonRow {
                required property var model
                // Follows the model: a changed row is drawn anew in the same item.
                readonly property personRow row: model.row
                property bool pooled: false
                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false
                objectName: pooled ? "" : Ui.dynamicId("person", row.id)
                person: row
                onClicked: { toField.input.forceActiveFocus(); view.dialog.togglePerson(row.id) }
            }
        }
        Text {
            objectName: "no-match"
            visible: view.dialog.noMatch
            leftPadding: 10
            rightPadding: 10
            text: Ui.t("No one matches.")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pointSize: Theme.px(13.5)
            color: Theme.text_muted
        }
    }

    ErrorLine { message: view.dialog.message }

    Item {
        width: parent.width
        height: start.height
        PrimaryButton {
            id: start
            objectName: "start-dm"
            anchors.right: parent.right
            label: view.dialog.busy ? Ui.t("Opening…") : Ui.t("Start")
            busy: view.dialog.busy
            opacity: !view.dialog.canStart ? 0.5 : (view.dialog.busy ? 0.7 : 1)
            onClicked: view.dialog.openDm()
        }
    }

    Component.onCompleted: toField.input.forceActiveFocus()
}
