import QtQuick
import Qt.labs.nosuchmodel

// Stands in for Qt's file dialog drawing where a module it needs is missing.
Item {}
