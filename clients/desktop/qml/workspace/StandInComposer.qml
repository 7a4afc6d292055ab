import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dwen

// A minimal composer: a text area that sends on Enter (Shift+Enter for a new line). The real
// composer with its attachment tray takes its place.
Rectangle {
    id: composer
    property string inputName: "composer-input"
    property string placeholder
    property string text
    // The thread composer's "Also send to the conversation" box.
    property bool offerBroadcast: false
    property alias broadcast: broadcastBox.checked
    signal edited(string text)
    signal send()

    implicitHeight: column.implicitHeight + 16
    radius: 10
    color: Theme.surface_muted
    border.width: 1
    border.color: Theme.border

    function focusInput() { input.forceActiveFocus() }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                  leftMargin: 12; rightMargin: 12 }
        spacing: 4

        TextArea {
            id: input
            objectName: composer.inputName
            Layout.fillWidth: true
            placeholderText: composer.placeholder
            text: composer.text
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 15
            color: Theme.text_primary
            background: null
            onTextChanged: if (text !== composer.text) composer.edited(text)
            Keys.onPressed: (event) => {
                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                        && !(event.modifiers & Qt.ShiftModifier)) {
                    event.accepted = true
                    composer.send()
                }
            }
        }

        CheckBox {
            id: broadcastBox
            objectName: composer.offerBroadcast ? "thread-broadcast" : ""
            visible: composer.offerBroadcast
            text: Ui.t("Also send to the conversation")
            font.pixelSize: 13
        }
    }
}
