import QtQuick
import QtTest
import Dwen

// The me menu closed by one of its own items, chosen with the keyboard: the keys go back to the
// composer, as after Escape, unless the item sent them somewhere else.
Item {
    id: root
    width: 1100
    height: 700

    QtObject {
        id: fake
        property string serverName: "North"
        property bool live: true
        property real openConversation: 10
        property string openTitle: "general"
        property string openKindIcon: "hash"
        property int membersCount: 4
        property bool showSecurity: false
        property bool keysChanged: false
        property bool trustBanner: false
        property string trustBannerText: ""
        property bool trustBannerChanged: false
        property var openList: messages
        property bool threadOpen: false
        property var threadList: replies
        property string threadTitle: "general"
        property bool threadFollowing: false
        property string error: ""
        property var failedSends: []
        property int meMenu: MeMenu.Closed
        property int listView: -1
        property var dialog: null
        property url dialogView
        property string composerPlaceholder: "Message #general"
        property string threadComposerPlaceholder: "Reply…"
        signal focusComposer(int slot)
        signal focusMeMenu()
        function closeMeMenu() { meMenu = MeMenu.Closed }
        function cornerRadiusFor(clientSide, maximized, fullScreen) { return 11 }
    }

    ListModel {
        id: messages
        ListElement { messageId: 1; bodyKind: "rich"; text: "first"; userId: 2 }
    }
    ListModel { id: replies }

    // A field outside the menu, where an item may send the keys (as one that opens a window).
    TextInput {
        id: elsewhere
        objectName: "elsewhere"
        width: 10
        height: 10
    }

    WorkspaceView {
        id: view
        anchors.fill: parent
        workspace: fake
        // Items that close the menu as the real ones do (the workspace's state goes to closed),
        // one of them sending the keys elsewhere first.
        meMenuContent: Column {
            property var workspace
            width: 240
            Repeater {
                model: ["me-away", "me-pause-1h", "me-settings"]
                delegate: Item {
                    required property string modelData
                    objectName: modelData
                    width: 240
                    height: 32
                    Clickable {
                        name: parent.objectName
                        onClicked: {
                            if (parent.objectName === "me-settings")
                                elsewhere.forceActiveFocus()
                            fake.closeMeMenu()
                        }
                    }
                }
            }
        }
    }

    TestCase {
        name: "MeMenuKeys"
        when: windowShown

        // The stand-in has what it stands in for as a Workspace has it.
        function test_the_stand_in_is_a_workspace_as_the_views_use_it() {
            compare(appFixtures.standInDrift(fake, "Workspace"), [])
        }

        function find(name) { return findChild(view, name) }
        function focused() {
            const item = root.Window.window.activeFocusItem
            for (let at = item; at; at = at.parent)
                if (at.objectName.length > 0)
                    return at.objectName
            return ""
        }

        function test_an_item_chosen_by_its_key_gives_the_keys_back_data() {
            return [
                { tag: "away, by Return", item: "me-away", key: Qt.Key_Return, to: "composer-input" },
                { tag: "a pause, by Space", item: "me-pause-1h", key: Qt.Key_Space, to: "composer-input" },
                { tag: "settings, which takes them", item: "me-settings", key: Qt.Key_Return, to: "elsewhere" },
            ]
        }
        function test_an_item_chosen_by_its_key_gives_the_keys_back(data) {
            // Opened as the me button opens it: the menu holds the keys; Tab goes to its items.
            fake.meMenu = MeMenu.Open
            fake.focusMeMenu()
            tryVerify(() => find("me-menu-backdrop").visible)
            for (let i = 0; i < 5 && focused() !== data.item; ++i)
                keyClick(Qt.Key_Tab)
            compare(focused(), data.item)
            keyClick(data.key)
            compare(fake.meMenu, MeMenu.Closed, "the item closed the menu")
            verify(!find("me-menu-backdrop").visible)
            tryCompare(root, "focusedName", data.to)
            // The keys are in a field that shows: a letter typed lands there.
            keyClick(Qt.Key_Q)
            const field = data.to === "elsewhere" ? elsewhere : find("composer-input")
            compare(field.text.slice(-1), "q")
            field.text = ""
        }
    }
    readonly property string focusedName: {
        const item = root.Window.window ? root.Window.window.activeFocusItem : null
        for (let at = item; at; at = at.parent)
            if (at.objectName.length > 0)
                return at.objectName
        return ""
    }
}
