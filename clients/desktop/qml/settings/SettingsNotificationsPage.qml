import QtQuick
import Dwen

// The Notifications page: the three levels as radio rows; a click saves at once.
Column {
    id: page
    required property Settings settings
    objectName: "settings-notifications"
    width: Math.min(parent ? parent.width : 520, 520)
    spacing: 8

    SettingsHintText { text: Ui.t("On this server, notify me about:") }

    Repeater {
        model: page.settings.notifyRows
        Rectangle {
            id: row
            required property notifyLevel modelData
            // The page's settings (the page is outside the row).
            readonly property Settings settings: page.settings
            readonly property bool selected: settings.shownNotify === modelData.key
            objectName: modelData.key
            width: page.width
            height: texts.height + 24
            radius: 12
            color: row.selected ? Theme.selected_bg : "transparent"
            border.width: 1
            border.color: row.selected ? Theme.accent : Theme.border

            Clickable {
                radius: 12
                role: Accessible.RadioButton
                name: row.modelData.label
                Accessible.checkable: true
                Accessible.checked: row.selected
                onClicked: row.settings.chooseNotify(row.modelData.key)
            }

            Rectangle {
                x: 14
                y: 12 + 3
                width: 16
                height: 16
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: row.selected ? Theme.accent : Theme.border_strong
                Rectangle {
                    objectName: "radio-dot"
                    visible: row.selected
                    anchors.centerIn: parent
                    width: 8
                    height: 8
                    radius: 4
                    color: Theme.accent
                }
            }

            Column {
                id: texts
                x: 14 + 16 + 12
                y: 12
                width: row.width - x - 14
                spacing: 2
                Text {
                    width: parent.width
                    text: row.modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.px(14.5)
                    font.weight: 600
                    color: Theme.text_primary
                }
                SettingsHintText { text: row.modelData.description }
            }
        }
    }

    SettingsHintText {
        text: Ui.t("A conversation's own setting, where one is set, wins over this. Pausing notifications from the menu under your name stops them all for a while.")
    }
}
