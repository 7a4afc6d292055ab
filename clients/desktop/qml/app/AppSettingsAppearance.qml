import QtQuick
import Dwen

// The Appearance page: the theme chips (light, dark, system), applied at once.
Column {
    id: page
    property AppSettings settings
    width: parent ? parent.width : implicitWidth
    spacing: 10

    SectionLabel {
        label: Ui.t("Theme")
    }

    Rectangle {
        objectName: "theme-chips"
        width: chips.implicitWidth + 8
        height: chips.implicitHeight + 8
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: Theme.border

        Row {
            id: chips
            x: 4
            y: 4
            spacing: 4

            Repeater {
                // The count alone: the chips stay and follow the choice through their bindings.
                model: page.settings ? page.settings.themeChips.length : 0

                Rectangle {
                    id: chip
                    readonly property var entry: page.settings.themeChips[index] || ({})
                    objectName: entry.key
                    readonly property bool selected: entry.selected
                    activeFocusOnTab: true
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: label.text
                    Accessible.focusable: true
                    Accessible.checkable: true
                    Accessible.checked: selected
                    Accessible.onPressAction: page.settings.chooseTheme(entry.key)
                    Keys.onPressed: (event) => {
                        if (KeyFocus.activates(event.key, event.modifiers, event.isAutoRepeat)) {
                            event.accepted = true
                            page.settings.chooseTheme(entry.key)
                        }
                    }
                    width: label.implicitWidth + 32
                    height: label.implicitHeight + 16
                    radius: 9
                    color: area.containsMouse ? Theme.hover_bg
                                              : (selected ? Theme.selected_bg : "transparent")

                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: entry.label
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: 600
                        color: chip.selected ? Theme.text_primary : Theme.text_muted
                    }

                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.settings.chooseTheme(entry.key)
                    }

                    FocusRing { control: chip }
                }
            }
        }
    }

    SettingsHint {
        text: Ui.t("For every server in this app. System follows this computer.")
    }
}
