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
        // No row is highlighted: the list's bare default highlight would otherwise chase the
        // current row (the first) at 400 px a second whenever its size changes, and each step
        // of that chase draws a frame, some 140 of them after a page is opened.
        highlightFollowsCurrentItem: false
        ScrollBar.vertical: ScrollBar {
            objectName: view.objectName + "-scroll-bar"
            onPressedChanged: listView.following = pressed ? false : listView.atYEnd
        }
        property bool following: true
        // The id of the one row under the pointer (see MessageRow).
        property var hoveredRowId: null

        onMovementEnded: following = atYEnd
        onModelChanged: {
            settled = false
            Qt.callLater(toEnd)
        }
        onCountChanged: if (following) Qt.callLater(toEnd)
        // Once the list stood at its bottom after it was opened, a row at the bottom measured
        // as the frame is prepared (a new message) moves the list in that same frame, not in one
        // of its own after it. The call for later makes sure of the end.
        property bool settled: false
        property bool placing: false
        function toEnd() {
            placing = true
            positionViewAtEnd()
            placing = false
            settled = atYEnd
        }
        onContentHeightChanged: {
            if (!following || moving)
                return
            if (settled && !placing)
                toEnd()
            Qt.callLater(toEnd)
        }

        Connections {
            target: view.list
            ignoreUnknownSignals: true
            function onModelReset() {
                listView.following = true
                listView.settled = false
                Qt.callLater(listView.toEnd)
            }
        }
    }

    MadeWhenShown {
        anchors.centerIn: parent
        shows: view.list !== null && view.list !== undefined && view.list.failed === true
        sourceComponent: Column {
            objectName: "retry-row"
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
}
