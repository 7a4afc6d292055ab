import QtQuick
import QtQuick.Layouts
import Dwen

// A message the server did not take while its composer held new text: offers to put it back.
Rectangle {
    id: row
    property var failed
    signal restore()
    objectName: Ui.dynamicId("failed-send", failed.id)
    implicitHeight: layout.implicitHeight + 16
    radius: 10
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    RowLayout {
        id: layout
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 14; rightMargin: 8 }
        spacing: 10
        Text {
            Layout.fillWidth: true
            text: Ui.t("Not sent:") + " " + row.failed.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 2
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: Theme.text_muted
        }
        PlainButton {
            objectName: Ui.dynamicId("restore-send", row.failed.id)
            label: Ui.t("Restore")
            onClicked: row.restore()
        }
    }
}
