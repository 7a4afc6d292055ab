import QtQuick
import QtQuick.Window
import Dwen

// The one main window: frameless, with the frame and title bar drawn here.
Window {
    id: root
    objectName: "main-window"
    width: 1280
    height: 800
    minimumWidth: 720
    minimumHeight: 480
    title: "Dwen"
    flags: Qt.Window | Qt.FramelessWindowHint
    color: Theme.app_bg

    readonly property bool maximised: visibility === Window.Maximized
                                      || visibility === Window.FullScreen

    Rectangle {
        id: frame
        objectName: "window-frame"
        anchors.fill: parent
        color: Theme.app_bg
        border.width: root.maximised ? 0 : 1
        border.color: Theme.border_strong

        WindowBar {
            objectName: "window-bar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: frame.border.width
            height: 52
            leftPadding: 9
            rightPadding: 9
            showLeftControls: true
            showRightControls: true
        }
    }

    ResizeEdges {
        anchors.fill: parent
        visible: !root.maximised
    }
}
