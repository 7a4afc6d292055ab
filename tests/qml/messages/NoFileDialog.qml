import QtQuick
import Dwen

// The attach dialog where Qt cannot draw its own: the file it makes it from needs a module that
// is not installed, as Qt's does without Qt.labs.folderlistmodel.
AttachFileDialog {
    drawing: Qt.resolvedUrl("UndrawableDialog.qml")
}
