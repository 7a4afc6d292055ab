import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window

// The Qt modules the views import, and nothing of them used: the window compiles this on the
// engine's loader thread while it draws its first frame and the views module loads, so that the
// modules' plugins are in and their types registered by the time the first views are compiled.
QtObject {}
