import QtQuick
import QtTest
import Dwen

// The rail by its element ids: one item per server with its badge, the selection, "Add a
// server" and "App settings".
Item {
    id: root
    width: 200
    height: 700

    ServerRail {
        id: rail
        height: parent.height
    }

    function find(id) {
        return tc.findChild(rail, id)
    }

    TestCase {
        id: tc
        name: "ServerRail"
        when: windowShown

        function makeApp() {
            rail.app = null
            tryVerify(() => find("server-0") === null, 5000, "the last test's items are gone")
            const app = appFixtures.app([
                { address: "https://chat.lakeside.org", name: "", mentions: 3 },
                { address: "https://big.example", name: "Big", mentions: 150 },
                { address: "http://[::1]:8080", name: "", fails: true },
            ])
            rail.app = app
            tryVerify(() => find("server-0") !== null && find("server-2") !== null)
            tryVerify(() => app.entries.rowCount() === 3 && find("server-1-badge").visible)
            // Laid out: each item below the one before it.
            tryVerify(() => find("server-1").y > find("server-0").y
                      && find("server-2").y > find("server-1").y
                      && find("server-add").y > find("server-2").y)
            waitForRendering(rail)
            return app
        }

        function test_items_badges_and_tooltips() {
            const app = makeApp()
            tryCompare(find("server-0-badge"), "visible", true)
            compare(find("server-0-count").text, "3")
            compare(find("server-1-count").text, "99+")
            tryVerify(() => find("server-1").tooltip === "Big \u00b7 big.example")
            compare(find("server-0").tooltip, "Lakeside \u00b7 chat.lakeside.org")
            compare(find("server-2").tooltip, "::1 \u00b7 [::1]:8080")
            verify(!find("server-2-badge").visible, "a failed server has no badge")
        }

        // The tooltip is drawn in the palette of the moment, also after a live theme change.
        function test_tooltips_follow_the_theme() {
            makeApp()
            // A popup is no child item: it is among its item's data.
            const tip = Array.from(find("server-0").data)
                .find(o => o.objectName === "server-0-tooltip")
            verify(tip !== undefined)
            for (const key of ["dark", "light", "dark"]) {
                appFixtures.setTheme(key)
                compare(String(tip.background.color), String(Theme.surface), key + ": background")
                compare(String(tip.background.border.color), String(Theme.border), key + ": border")
                compare(String(tip.contentItem.color), String(Theme.text_primary), key + ": text")
            }
            appFixtures.setTheme("light")
        }

        function test_selecting_a_server_and_adding_one() {
            const app = makeApp()
            verify(find("server-0").selected)
            compare(find("server-0-pill").height, 36)
            mouseClick(find("server-1"))
            compare(app.activeIndex, 1)
            verify(find("server-1").selected)
            verify(!find("server-0").selected)

            mouseClick(find("server-add"))
            verify(app.addServerShown)
            verify(find("server-add").selected)
            verify(!find("server-1").selected, "no server is selected under the add-server view")

            mouseClick(find("app-settings"))
            compare(app.settingsPage, 0)
            verify(find("app-settings").selected)
        }
    }
}
