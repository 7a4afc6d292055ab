import QtQuick
import QtQuick.Controls.Basic
import Dwen

// The virtual list of one MessageList, newest at the bottom. A reset returns to the bottom; a
// row inserted above what the person reads does not move it; a new message at the bottom is
// followed while the person is at the bottom, and so is the last row growing (a reaction added).
// Whoever holds the scroll bar holds the place: the list follows again only if it is let go at
// the bottom.
Item {
    id: view
    property var list
    property Component rowDelegate
    signal retry()

    ListView {
        id: listView
        objectName: view.objectName + "-list"
        anchors.fill: parent
        clip: true
        model: view.list
        delegate: view.rowDelegate
        cacheBuffer: 600
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: view.objectName + "-scroll-bar"
            onPressedChanged: listView.following = pressed ? false : listView.atYEnd
        }
        property bool following: true
        // The id of the one row under the pointer (see MessageRow).
        property var hoveredRowId: null

        onMovementEnded: following = atYEnd
        onModelChanged: Qt.callLater(positionViewAtEnd)
        onCountChanged: if (following) Qt.callLater(positionViewAtEnd)
        onContentHeightChanged: if (following && !moving) Qt.callLater(positionViewAtEnd)

        Connections {
            target: view.list
            ignoreUnknownSignals: true
            function onModelReset() {
                listView.following = true
                Qt.callLater(listView.positionViewAtEnd)
            }
        }
    }

    Column {
        objectName: "retry-row"
        anchors.centerIn: parent
        visible: view.list !== null && view.list !== undefined && view.list.failed === true
        spacing: 8
        Text {
            text: Ui.t("The messages could not be loaded.")
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: Theme.text_muted
            anchors.horizontalCenter: parent.horizontalCenter
        }
        PlainButton {
            objectName: "retry-load"
            label: Ui.t("Try again")
            anchors.horizontalCenter: parent.horizontalCenter
            onClicked: view.retry()
        }
    }
}
