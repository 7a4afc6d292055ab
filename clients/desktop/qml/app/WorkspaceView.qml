import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Dwen

// The workspace of one open server, drawn in the right-hand area of the window: the sidebar,
// the conversation pane (or the chosen list view) and the thread panel; above them the me menu
// and the open dialog.
Item {
    id: view
    objectName: "workspace"
    property var workspace
    // 11 for a window that draws its own frame and is neither maximized nor full screen, else 0:
    // the right-most column follows the window's corner.
    property int cornerRadius: workspace && workspace.cornerRadiusFor && Window.window
                               ? workspace.cornerRadiusFor(Chrome.clientSide(Window.window),
                                                           Window.window.visibility === Window.Maximized,
                                                           Window.window.visibility === Window.FullScreen)
                               : 0
    // The sidebar, the list views and the me menu's content, as their views provide them; each
    // gets `workspace` set.
    property Component sidebar: Sidebar {}
    property Component listView: ListsView {}
    property Component meMenuContent: MeMenuContent {}
    // Set to draw the rows another way; by default the message rows.
    property Component rowDelegate: null

    WorkspaceMessages {
        id: workspaceMessages
        workspace: view.workspace !== undefined ? view.workspace : null
    }
    readonly property var messages: workspaceMessages.ready ? workspaceMessages : null

    readonly property bool listShown: workspace !== undefined && workspace !== null && workspace.listView >= 0
    readonly property bool threadShown: !listShown && workspace !== undefined && workspace !== null && workspace.threadOpen

    // Nothing is made while no workspace is shown.
    Loader {
        objectName: "workspace-content"
        anchors.fill: parent
        active: view.workspace !== undefined && view.workspace !== null
        sourceComponent: Component {
            Item {
            id: content
            // The thread panel's width, and whether the pane still fits beside it.
            readonly property threadSizes threadLayout: WorkspaceLayout.thread(width)
            // What the pane and the thread panel are given, from the view (which is outside the
            // content's component).
            readonly property bool threadShown: view.threadShown
            readonly property var workspace: view.workspace
            readonly property int cornerRadius: view.cornerRadius
            readonly property var messages: view.messages
            readonly property Component rowDelegate: view.rowDelegate
            readonly property bool paneGivesWay: threadShown && !threadLayout.paneShown
            RowLayout {
                anchors.fill: parent
                spacing: 0

                Loader {
                    objectName: "sidebar-slot"
                    Layout.preferredWidth: WorkspaceLayout.sidebarWidth()
                    Layout.minimumWidth: WorkspaceLayout.sidebarWidth()
                    Layout.fillHeight: true
                    sourceComponent: view.sidebar
                    onLoaded: item.workspace = Qt.binding(() => view.workspace)
                }

                // The pane and the list view share one cell, laid out whichever shows: a list
                // view is made where it stands, never first at the row's left edge (under a
                // pointer resting on the sidebar, whose hover its cards would keep). The cell
                // gives way to a thread that has no room beside it.
                Item {
                    visible: !content.paneGivesWay
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 0

                    PaneView {
                        id: pane
                        anchors.fill: parent
                        visible: !view.listShown || view.listView === null
                        workspace: content.workspace
                        cornerRadius: content.cornerRadius
                        messages: content.messages
                        rowDelegate: content.rowDelegate
                    }

                    Loader {
                        objectName: "list-view-slot"
                        anchors.fill: parent
                        active: view.listShown && view.listView !== null
                        visible: active
                        sourceComponent: view.listView
                        onLoaded: {
                            item.workspace = Qt.binding(() => view.workspace)
                            if (item.cornerRadius !== undefined)
                                item.cornerRadius = Qt.binding(() => view.cornerRadius)
                        }
                    }
                }

                ThreadPanelView {
                    visible: content.threadShown
                    Layout.preferredWidth: content.threadLayout.panelWidth
                    Layout.minimumWidth: content.threadLayout.panelWidth
                    Layout.maximumWidth: content.threadLayout.panelWidth
                    Layout.fillHeight: true
                    // Standing in the pane's place, it carries the controls the pane's bar had.
                    showLeftControls: content.paneGivesWay
                    workspace: content.workspace
                    cornerRadius: content.cornerRadius
                    messages: content.messages
                    rowDelegate: content.rowDelegate
                }
            }

            // The me menu over everything but a dialog: a press outside the panel or Escape closes it.
            // Made when the menu first opens, and kept.
            MadeWhenShown {
                id: meMenuLayer
                anchors.fill: parent
                shows: view.workspace !== undefined && view.workspace !== null && view.workspace.meMenu !== MeMenu.Closed
                sourceComponent: MouseArea {
                    id: backdrop
                    objectName: "me-menu-backdrop"
                    acceptedButtons: Qt.LeftButton
                    hoverEnabled: true
                    onPressed: closeAndReturn()
                    Keys.onEscapePressed: closeAndReturn()
                    // Tab and Shift+Tab go round the menu's items while it is open.
                    FocusTrap { scope: backdrop }
                    // Closed by itself, the menu gives the keyboard back to the pane's composer.
                    function closeAndReturn() {
                        view.workspace.closeMeMenu()
                        if (!view.listShown)
                            pane.focusComposer()
                    }
                    // Closed by one of its items, it does the same once the item is done, unless
                    // the item sent the keys elsewhere: they are not left on an item drawn nowhere.
                    function giveBackKeys() {
                        const window = backdrop.Window.window
                        if (!backdrop.visible && window && KeyFocus.within(window.activeFocusItem, backdrop)
                                && !view.listShown)
                            pane.focusComposer()
                    }

                    onVisibleChanged: if (!visible) Qt.callLater(giveBackKeys)
                    // Two soft shadows under the panel: a wide one 10 px down and a closer one 4 px
                    // down.
                    Loader {
                        Component.onCompleted: setSource("qrc:/Dwen/shell/ShadowPair.qml", {
                            source: meMenuPanel, wideName: "me-menu-shadow-wide",
                            closeName: "me-menu-shadow-close",
                            wideOffset: 10, wideRadius: 15, closeOffset: 4, closeRadius: 6
                        })
                    }

                    // Above the me button, kept inside the workspace: 8 px from its top when the
                    // menu is taller than the room above the button, and scrolled when it is
                    // taller than the workspace.
                    Rectangle {
                        id: meMenuPanel
                        objectName: "me-menu"
                        readonly property real room: parent.height - 16
                        x: 14
                        y: Math.max(8, parent.height - 78 - height)
                        width: 260
                        height: Math.min(Math.max(menuContent.implicitHeight + 16, 40), Math.max(room, 40))
                        radius: 16
                        color: Theme.surface
                        border.width: 1
                        border.color: Theme.border_strong
                        MouseArea { anchors.fill: parent; acceptedButtons: Qt.LeftButton }
                        Flickable {
                            objectName: "me-menu-scroll"
                            anchors { fill: parent; margins: 8 }
                            clip: contentHeight > height
                            contentHeight: menuContent.implicitHeight
                            boundsBehavior: Flickable.StopAtBounds
                            interactive: contentHeight > height
                            Loader {
                                id: menuContent
                                width: parent.width
                                sourceComponent: view.meMenuContent
                                onLoaded: item.workspace = Qt.binding(() => view.workspace)
                            }
                        }
                    }
                }
            }

            Loader {
                id: dialogLoader
                objectName: "dialog-slot"
                anchors.fill: parent
                // The dialog goes in as an initial property: the dialogs' views require it.
                readonly property QtObject shown: view.workspace !== undefined && view.workspace !== null
                                                  ? view.workspace.dialog : null
                // The dialog drawn now: its view is made once, so what is typed in it and its
                // caret stay while the workspace changes around it.
                property QtObject drawn: null
                onShownChanged: {
                    if (shown === drawn)
                        return
                    drawn = shown
                    if (shown === null)
                        source = ""
                    else
                        setSource(view.workspace.dialogView, { dialog: shown })
                }
                onLoaded: {
                    if (item.workspace !== undefined)
                        item.workspace = view.workspace
                }
            }

            Connections {
                target: view.workspace
                ignoreUnknownSignals: true
                function onFocusMeMenu() { if (meMenuLayer.item) meMenuLayer.item.forceActiveFocus() }
            }
            }
        }
    }
}
