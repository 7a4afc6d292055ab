import QtQuick
import QtQuick.Layouts
import Dwen

// The app settings over the whole window while the app view has a page selected: the frame
// "app-settings" with Appearance, Servers and Dwen Connect at the head of the navigation column
// and About at its foot, and the body of the current page. Everything comes from AppSettings.
SettingsFrame {
    id: view
    property DwenApp app
    property AppSettings settings: AppSettings { app: view.app }

    frameId: "app-settings"
    model: settings
    navTitle: Ui.t("App settings")
    navSubtitle: Ui.t("For every server")
    pageTitle: settings.pageTitle
    // No error line: the app's messages (a failed save, a server that could not be told of a
    // sign-out) show once, in the app's message line over these pages, where they are dismissed.

    nav: [
        // A fixed count, so that the rows stay and only their bindings follow the page.
        Repeater {
            model: 3
            SettingsNavRow {
                property appNavRow none
                readonly property appNavRow row: view.settings.navRows[index] || none
                label: row.label
                icon: row.icon
                selected: row.selected
                clickable: true
                onClicked: view.settings.openPage(row.page)
            }
        },
        Item {
            Layout.fillHeight: true
            Layout.fillWidth: true
        },
        SettingsNavRow {
            readonly property appNavRow row: view.settings.navRows[3]
            label: row.label
            icon: row.icon
            selected: row.selected
            clickable: true
            onClicked: view.settings.openPage(row.page)
        }
    ]

    Loader {
        id: page
        width: parent.width
        sourceComponent: [appearance, servers, connect, about][Math.max(0, view.settings.page)]
    }

    Component {
        id: appearance
        AppSettingsAppearance { settings: view.settings }
    }
    Component {
        id: servers
        AppSettingsServers { settings: view.settings }
    }
    Component {
        id: connect
        AppSettingsConnect { settings: view.settings }
    }
    Component {
        id: about
        AppSettingsAbout { settings: view.settings }
    }

    // The page holds the keyboard focus when it opens and after each page change (a dialog of
    // the workspace behind it closes then and hands the focus to its composer).
    Connections {
        target: view.app
        function onSettingsPageChanged() {
            if (view.app && view.app.settingsPage >= 0)
                view.forceActiveFocus()
        }
    }
    Component.onCompleted: forceActiveFocus()
}
