import QtQuick
import QtTest
import Dwen

Item {
    id: root
    width: 600
    height: 400

    Column {
        PrimaryButton { id: primary; objectName: "sign-in-submit"; label: "Sign in" }
        PrimaryButton { id: busy; objectName: "busy-submit"; label: "Saving"; busy: true }
        PlainButton { id: plain; objectName: Ui.dynamicId("sign-out-device", 42); label: "Sign out" }
        SectionLabel { id: section; label: "Servers" }
        Field { id: field; width: 300; label: "Server address" }
        EmojiGlyph { id: emoji; emoji: "\u{1F600}"; size: 24 }
        Icon { id: icon; name: "send"; size: 20; color: "red" }
        Rectangle {
            width: 40; height: 40
            Avatar { id: nobody; seed: -3; size: 40 }
            PresenceDot { id: away; active: false; ringColor: Theme.surface; size: 10 }
            PresenceDot { id: here; active: true; ringColor: Theme.surface; size: 10 }
            MarkerBar { id: marker; color: Theme.accent }
        }
        Avatar { id: someone; seed: 10; size: 32; user: ({ display_name: "north wind" }) }
        Avatar { id: blank; seed: 1; size: 32; user: ({ display_name: "   " }) }
        IconButton { id: iconButton; objectName: "settings-close"; icon: "close"; iconSize: 20 }
    }

    SignalSpy { id: busyClicks; target: busy; signalName: "clicked" }
    SignalSpy { id: plainClicks; target: plain; signalName: "clicked" }

    function textOf(item) {
        for (let i = 0; i < item.children.length; ++i)
            if (item.children[i].text !== undefined)
                return item.children[i].text
        return undefined
    }

    TestCase {
        name: "Builders"
        when: windowShown

        function test_element_ids() {
            compare(primary.objectName, "sign-in-submit")
            compare(plain.objectName, "sign-out-device-42")
            compare(iconButton.objectName, "settings-close")
        }

        function test_primary_button() {
            compare(primary.height, 41)
            compare(primary.radius, 10)
            compare(primary.color, Theme.accent_fill)
            compare(primary.opacity, 1)
            compare(busy.opacity, 0.7)
            compare(busy.color, primary.color)
            mouseClick(busy)
            compare(busyClicks.count, 1)
        }

        function test_plain_button() {
            compare(plain.radius, 9)
            compare(plain.border.width, 1)
            compare(plain.border.color, Theme.border_strong)
            mouseClick(plain)
            compare(plainClicks.count, 1)
        }

        function test_texts() {
            compare(section.text, "SERVERS")
            compare(section.font.pixelSize, 11)
            compare(section.font.weight, 700)
            compare(field.children[0].text, "SERVER ADDRESS")
            compare(field.input.height, 45)
            compare(field.input.font.pixelSize, 15)
            compare(field.spacing, 8)
        }

        function test_emoji_glyph() {
            compare(emoji.font.family, "Dwen Emoji")
            compare(emoji.font.pixelSize, 24)
            compare(emoji.lineHeight, 30)
            compare(emoji.textFormat, Text.PlainText)
        }

        function test_icon_is_drawn_from_the_embedded_set() {
            compare(icon.width, 20)
            compare(icon.source.toString(), "image://dwen-icon/send/ffff0000")
            tryCompare(icon, "status", Image.Ready)
        }

        function test_avatars() {
            compare(textOf(nobody), "?")
            compare(nobody.color, Qt.hsla(45 / 360, 0.52, 0.52, 1))
            compare(nobody.radius, 40 * 0.26)
            compare(textOf(someone), "NW")
            compare(someone.color, Qt.hsla(262 / 360, 0.52, 0.52, 1))
            compare(textOf(blank), "?")
        }

        function test_presence_dots() {
            compare(away.color, Theme.surface)
            compare(away.border.color, Theme.text_faint)
            compare(here.color, Theme.success)
            compare(here.border.color, Theme.surface)
            compare(away.x, 40 - 10 + 2)
            compare(away.y, 40 - 10 + 2)
            compare(away.border.width, 2)
        }

        function test_marker_bar() {
            compare(marker.x, -3)
            compare(marker.width, 3)
            compare(marker.y, 8)
            compare(marker.height, 24)
        }
    }
}
