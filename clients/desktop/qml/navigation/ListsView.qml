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
    readonly property int kind: navigator ? navigator.listKind : ListKind.None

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
                    visible: view.kind === ListKind.Channels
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

        // The rows of the kind shown, made only where they show, in a list of its own kind:
        // the cards, the channel directory or the grid of people.
        Loader {
            id: rows
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: view.kind === ListKind.People ? peopleGrid
                             : view.kind === ListKind.Channels ? directoryList : cardList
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

    // Loading, the hint, an empty list or a failed first load with its retry: the head of
    // each list.
    component StatusBlock: Column {
        id: status
        // The view's navigator (the view is outside the header that holds the block).
        required property Navigator navigator
        visible: navigator ? navigator.statusText !== "" : false
        height: visible ? implicitHeight : 0
        spacing: 8
        padding: 14
        Text {
            objectName: "view-status"
            width: parent.width - 28
            wrapMode: Text.Wrap
            text: status.navigator ? status.navigator.statusText : ""
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: Theme.text_muted
        }
        PlainButton {
            objectName: "view-retry"
            visible: status.navigator ? status.navigator.canRetry : false
            label: Ui.t("Try again")
            onClicked: status.navigator.retry()
        }
    }

    Component {
        id: cardList
        ListView {
            id: list
            objectName: "view-list"
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            spacing: 10
            model: view.navigator ? view.navigator.cards : null
            header: Item {
                width: list.width
                height: cardsStatus.height + 4
                StatusBlock {
                    id: cardsStatus
                    navigator: view.navigator
                    x: 26
                    width: parent.width - 52
                }
            }
            footer: Item { width: list.width; height: 24 }
            delegate: ListCard {
                required property var model
                // Follows the model: a changed row is drawn anew in the same item. Its entries
                // are made as the card is, only for the cards in view.
                readonly property listCard row: model.row
                readonly property Navigator navigator: view.navigator
                // A card put aside for reuse shows nothing, so no element id stays behind.
                property bool pooled: false
                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false
                property listCard none
                x: 26
                width: ListView.view.width - 52
                card: pooled ? none : row
                entries: pooled ? [] : model.detail
                onClicked: navigator.cardClicked(row.index)
            }
        }
    }

    Component {
        id: directoryList
        ListView {
            id: list
            objectName: "view-list"
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            spacing: 2
            model: view.navigator ? view.navigator.directory : null
            header: Item {
                width: list.width
                height: directoryStatus.height
                StatusBlock {
                    id: directoryStatus
                    navigator: view.navigator
                    x: 26
                    width: parent.width - 52
                }
            }
            footer: Item { width: list.width; height: 24 }
            delegate: DirectoryRow {
                id: directoryItem
                required property var model
                readonly property directoryRow given: model.row
                readonly property Navigator navigator: view.navigator
                property bool pooled: false
                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false
                property directoryRow none
                x: 26
                width: ListView.view.width - 52
                row: pooled ? none : given
                onClicked: navigator.directoryRowClicked(given.id, given.joined)
                onJoin: navigator.joinClicked(given.id)
            }
        }
    }

    Component {
        id: peopleGrid
        Item {
            // The cards in rows as wide as the list, 12 apart; the grid is one gap wider than
            // the rows so that its cells hold the gap after each card.
            GridView {
                id: grid
                objectName: "view-list"
                x: 26
                width: parent.width - 52 + 12
                height: parent.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                cellWidth: probe.width + 12
                cellHeight: probe.implicitHeight + 12
                model: view.navigator ? view.navigator.people : null
                header: Item {
                    width: grid.width
                    height: peopleStatus.height
                    StatusBlock {
                        id: peopleStatus
                        navigator: view.navigator
                        width: parent.width - 12
                    }
                }
                footer: Item { width: grid.width; height: 12 }
                delegate: PersonCard {
                    id: personItem
                    required property var model
                    // Follows the model: a changed row is drawn anew in the same item.
                    readonly property personCard row: model.row
                    readonly property Navigator navigator: view.navigator
                    property bool pooled: false
                    GridView.onPooled: pooled = true
                    GridView.onReused: pooled = false
                    property personCard none
                    card: pooled ? none : row
                    onClicked: navigator.personClicked(personItem.row.id)
                }
            }
            // A card with nothing in it: the size of every card. Made after the grid, it is
            // complete (and measured) before the grid makes its first cards: items are completed
            // in the reverse order of their making.
            PersonCard { id: probe; visible: false }
        }
    }
}
