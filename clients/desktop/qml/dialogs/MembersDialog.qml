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

    Column {
        visible: view.dialog.canAdd
        width: parent.width
        Repeater {
            model: view.dialog.canAdd ? view.dialog.candidates : []
            PersonRow {
                objectName: Ui.dynamicId("add", modelData.id)
                person: modelData
                trailingIcon: "plus"
                onClicked: view.dialog.addMember(modelData.id)
            }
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
        Repeater {
            model: view.dialog.rows
            Item {
                id: row
                width: parent.width
                height: 44
                Avatar {
                    id: avatar
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    size: 30
                    seed: modelData.id
                    user: ({ display_name: modelData.name })
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 10
                    anchors.right: label.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        width: parent.width
                        text: modelData.nameLine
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
                        text: "@" + modelData.handle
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
                    text: modelData.label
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
                        visible: modelData.code
                        objectName: Ui.dynamicId("code", modelData.id)
                        icon: modelData.keysChanged ? "alert" : "shield"
                        danger: modelData.keysChanged
                        name: Ui.t("Security code")
                        onClicked: view.dialog.showCode(modelData.id)
                    }
                    MemberButton {
                        visible: modelData.remove
                        objectName: Ui.dynamicId("remove", modelData.id)
                        icon: "close"
                        name: Ui.t("Remove")
                        onClicked: view.dialog.removeMember(modelData.id)
                    }
                }
            }
        }
    }
}
