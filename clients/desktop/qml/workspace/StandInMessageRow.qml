import QtQuick
import Dwen

// A plain row for one message (author id and text); the message rows take its place.
Item {
    id: row
    required property int index
    required property var model
    width: ListView.view ? ListView.view.width : 0
    implicitHeight: body.implicitHeight + 12
    height: implicitHeight
    objectName: Ui.dynamicId("message", model.messageId)

    Text {
        id: body
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 20; rightMargin: 20 }
        text: model.bodyKind === "rich" || model.bodyKind === "text" ? model.text
              : model.bodyKind === "deleted" ? Ui.t("This message was deleted.")
              : Ui.t("This message could not be opened yet.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: 15
        color: Theme.text_primary
    }
}
