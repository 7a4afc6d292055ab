import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dwen

// A list view in place of the conversation pane: its title, the search box, and the rows of
// its kind (cards, the channel directory or the people), or what shows instead of them.
Item {
    id: view
    objectName: "list-view"
    property var workspace: null
    property Navigator navigator: workspace ? Navigation.of(workspace) : null
    property real cornerRadius: 0
    readonly property int kind: navigator ? navigator.listKind : 255

    // The list's fill; its right-hand corners follow the window's.
    CornerFill {
        objectName: "list-view-fill"
        anchors.fill: parent
        color: Theme.content_bg
        radius: view.cornerRadius
    }

    Connections {
        target: view.navigator
        function onFocusSearch() { search.forceActiveFocus() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The header bar: the window's title bar above the list, with both groups of window
        // controls, as the pane's.
        PaneHeaderBar {
            objectName: "view-header"
            Layout.fillWidth: true
            showLeftControls: true
            showRightControls: true
            cornerRadius: view.cornerRadius
            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 36
                Layout.rightMargin: 12
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 8
                    Icon { name: view.navigator ? view.navigator.listIcon : ""; size: 19; color: Theme.text_muted }
                    Text {
                        objectName: "view-title"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: view.navigator ? view.navigator.listTitle : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: Theme.fontFamily
                        font.pixelSize: 17
                        font.weight: 700
                        color: Theme.text_primary
                    }
                }
                PlainButton {
                    objectName: "view-new-channel"
                    visible: view.kind === 3
                    label: Ui.t("New channel")
                    onClicked: view.navigator.newChannel()
                }
            }
        }

        // The search box: it filters as one types; Enter sends a search in the Search view.
        TextField {
            id: search
            objectName: "view-search"
            Layout.fillWidth: true
            Layout.leftMargin: 36
            Layout.rightMargin: 36
            Layout.topMargin: 20
            Layout.bottomMargin: 12
            Layout.preferredHeight: 42
            font.family: Theme.fontFamily
            font.pixelSize: 15
            color: Theme.text_primary
            placeholderText: view.navigator ? view.navigator.placeholder : ""
            Accessible.name: placeholderText
            placeholderTextColor: Theme.text_faint
            background: Rectangle { radius: 10; color: Theme.surface_muted }
            text: view.navigator ? view.navigator.searchText : ""
            onTextEdited: view.navigator.searchText = text
            onAccepted: view.navigator.submitSearch()
        }

        Flickable {
            id: list
            objectName: "view-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: content.implicitHeight + 24
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: content
                x: 26
                width: list.width - 52
                spacing: 0

                // Loading, the hint, an empty list or a failed first load with its retry.
                Column {
                    visible: view.navigator && view.navigator.statusText !== ""
                    width: parent.width
                    spacing: 8
                    padding: 14
                    Text {
                        objectName: "view-status"
                        width: parent.width - 28
                        wrapMode: Text.Wrap
                        text: view.navigator ? view.navigator.statusText : ""
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        color: Theme.text_muted
                    }
                    PlainButton {
                        objectName: "view-retry"
                        visible: view.navigator ? view.navigator.canRetry : false
                        label: Ui.t("Try again")
                        onClicked: view.navigator.retry()
                    }
                }

                Column {
                    visible: view.kind <= 2 || view.kind === 5
                    width: parent.width
                    spacing: 10
                    topPadding: 4
                    Repeater {
                        model: view.navigator ? view.navigator.cards : null
                        ListCard {
                            required property var row
                            width: content.width
                            card: row
                            onClicked: view.navigator.cardClicked(row.index)
                        }
                    }
                }

                Column {
                    visible: view.kind === 3
                    width: parent.width
                    spacing: 2
                    Repeater {
                        model: view.navigator ? view.navigator.directory : null
                        DirectoryRow {
                            required property var model
                            width: content.width
                            row: model.row
                            onClicked: view.navigator.directoryRowClicked(row.id, row.joined)
                            onJoin: view.navigator.joinClicked(row.id)
                        }
                    }
                }

                Flow {
                    visible: view.kind === 4
                    width: parent.width
                    spacing: 12
                    Repeater {
                        model: view.navigator ? view.navigator.people : null
                        PersonCard {
                            required property var row
                            card: row
                            onClicked: view.navigator.personClicked(row.id)
                        }
                    }
                }
            }
        }

        // The failures of what this view started (a join, a direct message, a reload): the
        // workspace's error line, drawn here while the list stands in place of the pane.
        WorkspaceErrorLine {
            objectName: "view-error"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            text: view.navigator ? view.navigator.errorText : ""
            onDismissed: view.navigator.dismissError()
        }
    }
}
