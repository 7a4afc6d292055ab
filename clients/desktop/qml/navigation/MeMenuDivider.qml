import QtQuick
import QtQuick.Layouts
import Dwen

// A one-pixel line between groups of the me menu.
Rectangle {
    implicitHeight: 1
    Layout.topMargin: 6
    Layout.bottomMargin: 6
    color: Theme.border
}
