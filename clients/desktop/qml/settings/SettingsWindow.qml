import QtQuick
import QtQuick.Layouts
import Dwen

// The account settings of a server over its workspace, in the settings frame: the pages of
// "Your account" and the Emoji row of "This server" in the navigation column, the page body on
// the right.
SettingsFrame {
    id: view
    required property Settings dialog
    property QtObject workspace: null
    model: dialog
    frameId: "settings"
    navTitle: dialog.serverName
    navSubtitle: dialog.serverHost
    pageTitle: dialog.pageTitle
    error: dialog.error

    nav: [
      Repeater {
        model: view.dialog.navRows
        ColumnLayout {
            id: entry
            required property settingsNavRow modelData
            required property int index
            // The view's settings, for the row's page (the view is outside the row).
            readonly property Settings dialog: view.dialog
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 0
            SectionLabel {
                visible: entry.index === 0 || entry.index === 4
                leftPadding: 10
                rightPadding: 10
                topPadding: entry.index === 4 ? 16 : 0
                bottomPadding: 4
                label: entry.modelData.group
            }
            SettingsNavRow {
                label: entry.modelData.id
                icon: entry.modelData.icon
                selected: entry.dialog.page === entry.index
                clickable: entry.modelData.selectable
                onClicked: entry.dialog.selectPage(entry.index)
                NotYetTooltip { visible: !entry.modelData.selectable }
            }
        }
      },
      // The rows stay at the top; what is left of the column stays empty below them.
      Item { Layout.fillHeight: true }
    ]

    Loader {
        width: parent ? parent.width : 0
        sourceComponent: view.dialog.page === 1 ? notifications
                       : view.dialog.page === 2 ? account
                       : view.dialog.page === 3 ? devices
                       : profile
    }

    Component { id: profile; SettingsProfilePage { settings: view.dialog } }
    Component { id: notifications; SettingsNotificationsPage { settings: view.dialog } }
    Component { id: account; SettingsAccountPage { settings: view.dialog } }
    Component { id: devices; SettingsDevicesPage { settings: view.dialog } }
}
