import QtQuick
import Dwen.Frame

// The one main window: frameless, with the frame drawn here, and the app view in it (AppViews,
// with the title bar). Its first frame is the window's background and frame alone: this file
// belongs to the first frame's module, and the views (module Dwen) come after that frame.
Window {
    id: root
    objectName: "main-window"
    width: 1280
    height: 800
    minimumWidth: 720
    minimumHeight: 480
    title: "Dwen"
    // Frameless (Qt.Window | Qt.FramelessWindowHint): open_main_window sets the flags before the
    // window is shown, so that the engine need not build the Qt namespace's enumerations for the
    // first frame.
    color: Theme.app_bg

    readonly property bool maximised: visibility === Window.Maximized
                                      || visibility === Window.FullScreen
    // The content's corner radius: rounded while the window draws its own frame and is neither
    // maximised nor full-screen.
    // Asked again when the frame's layout changes: the flags are set once the window is made,
    // after this binding first ran, and open_main_window says so then.
    readonly property bool clientSide: Chrome.layoutRevision >= 0 && Chrome.clientSide(root)
    readonly property int cornerRadius: !maximised && clientSide ? 12 : 0
    // The app view (a DwenApp), set with viewsWanted once the first frame is out: the views load
    // then (start_views).
    property QtObject app: null
    property bool viewsWanted: false

    Rectangle {
        id: frame
        objectName: "window-frame"
        anchors.fill: parent
        color: Theme.app_bg
        radius: root.cornerRadius
        border.width: root.cornerRadius === 12 ? 1 : 0
        border.color: Theme.border_strong
    }

    // The views, loaded by address once the first frame is out (start_views sets viewsWanted), so
    // that not even their types are compiled on the way to it.
    Loader {
        id: views
        objectName: "app-views-loader"
        anchors.fill: frame
        readonly property bool wanted: root.viewsWanted
        onWantedChanged: if (wanted) setSource("qrc:/Dwen/app/AppViews.qml", { app: root.app })
        onLoaded: {
            item.cornerRadius = Qt.binding(() => root.cornerRadius)
            item.inset = Qt.binding(() => frame.border.width)
            item.maximised = Qt.binding(() => root.maximised)
        }
    }
}
