import QtQuick
import Dwen

// The Members dialog over its view-model.
DialogPanel {
    id: view
    required property Members dialog
    model: dialog
    title: Ui.t("Members")

    Field {
        id: search
        objectName: "members-search"
        input.objectName: "members-search-input"
        visible: view.dialog.canAdd
        width: parent.width
        label: Ui.t("Add people")
        placeholderText: Ui.t("Add someone by name or @handle")
        text: view.dialog.search
    }
    Connections {
        target: search.input
        function onTextChanged() { view.dialog.search = search.text }
    }

    // The people to add and the members: lists of their own that make only the rows that show,
    // each at most nine rows high; the dialog's body scrolls around them.
    component RowList: ListView {
        width: parent ? parent.width : 0
        height: Math.min(contentHeight, 9 * 44)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
    }

    RowList {
        visible: view.dialog.canAdd
        model: view.dialog.candidateRows
        delegate: PersonRow {
            required property var model
            // Follows the model: a changed row is drawn anew in the same item.
            readonly property personRow row: model.row
            readonly property Members dialog: view.dialog
            // A row put aside for reuse keeps no element id.
            property bool pooled: false
            ListView.onPooled: pooled = true
            ListView.onReused: pooled = false
            objectName: pooled ? "" : Ui.dynamicId("add", row.id)
            person: row
            trailingIcon: "plus"
            onClicked: dialog.addMember(row.id)
        }
    }

    ErrorLine { message: view.dialog.error }

    Column {
        width: parent.width
        Text {
            visible: view.dialog.loading
            leftPadding: 10
            rightPadding: 10
            text: Ui.t("Loading…")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            color: Theme.text_muted
        }
        RowList {
            model: view.dialog.memberRows
            delegate: Item {
                id: memberItem
                required property var model
                // Follows the model: a changed row is drawn anew in the same item.
                readonly property memberRow row: model.row
                // The dialog, for the buttons' clicks (the view is outside the row).
                readonly property Members dialog: view.dialog
                property bool pooled: false
                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false
                readonly property memberRow member: row
                width: ListView.view.width
                height: 44
                Avatar {
                    id: avatar
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    size: 30
                    seed: memberItem.member.id
                    user: ({ display_name: memberItem.member.name })
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 10
                    anchors.right: label.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        width: parent.width
                        text: memberItem.member.nameLine
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: 600
                        color: Theme.text_primary
                    }
                    Text {
                        width: parent.width
                        text: "@" + memberItem.member.handle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.px(12.5)
                        color: Theme.text_muted
                    }
                }
                Text {
                    id: label
                    anchors.right: buttons.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: memberItem.member.label
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.px(12.5)
                    color: Theme.text_muted
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    MemberButton {
                        visible: memberItem.member.code
                        objectName: memberItem.pooled ? "" : Ui.dynamicId("code", memberItem.member.id)
                        icon: memberItem.member.keysChanged ? "alert" : "shield"
                        danger: memberItem.member.keysChanged
                        name: Ui.t("Security code")
                        onClicked: memberItem.dialog.showCode(memberItem.member.id)
                    }
                    MemberButton {
                        visible: memberItem.member.remove
                        objectName: memberItem.pooled ? "" : Ui.dynamicId("remove", memberItem.member.id)
                        icon: "close"
                        name: Ui.t("Remove")
                        onClicked: memberItem.dialog.removeMember(memberItem.member.id)
                    }
                }
            }
        }
    }
}
