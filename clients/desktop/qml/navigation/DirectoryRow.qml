import QtQuick
import QtQuick.Layouts
import Dwen

// One channel of the server's directory: its kind, name, purpose and size, and "Joined" or a
// "Join" button. The button takes its own click, so one click starts one join.
Rectangle {
    id: dirRow
    property directoryRow row
    signal clicked()
    signal join()

    objectName: row.elementId
    implicitHeight: Math.max(texts.implicitHeight, 30) + 24
    radius: 12
    color: "transparent"
    Clickable {
        radius: 12
        role: Accessible.ListItem
        name: dirRow.row.name
        onClicked: dirRow.clicked()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 12
        Icon { name: dirRow.row.icon; size: 18; color: Theme.text_muted }
        Column {
            id: texts
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: dirRow.row.name
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: 600
                color: Theme.text_primary
            }
            Text {
                visible: dirRow.row.purpose !== ""
                width: parent.width
                text: dirRow.row.purpose
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 13
                color: Theme.text_muted
            }
        }
        Text {
            text: dirRow.row.members
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.text_muted
        }
        Text {
            visible: dirRow.row.joined
            text: Ui.t("Joined")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.text_muted
        }
        PlainButton {
            objectName: dirRow.row.joinId
            visible: !dirRow.row.joined
            label: Ui.t("Join")
            onClicked: dirRow.join()
        }
    }
}
