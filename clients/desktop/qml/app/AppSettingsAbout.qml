import QtQuick
import Dwen

// The About page: the mark, the program's name, its version and its maker.
Column {
    id: page
    property AppSettings settings
    width: parent ? parent.width : implicitWidth
    spacing: 6

    Image {
        objectName: "about-mark"
        width: 44
        height: 44
        fillMode: Image.PreserveAspectFit
        // The logical size: Qt loads it with the window's device pixels.
        sourceSize.width: 44
        sourceSize.height: 44
        source: "image://dwen-asset/img/mark.png"
    }

    Text {
        objectName: "about-name"
        topPadding: 8
        text: Ui.t("Dwen for desktop")
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 18
        font.weight: 800
        color: Theme.text_primary
    }

    SettingsHint {
        objectName: "about-version"
        text: page.settings ? page.settings.versionText : ""
    }

    SettingsHint {
        objectName: "about-maker"
        text: Ui.t("Made by Kestrum. Its licence comes with this app.")
    }
}
