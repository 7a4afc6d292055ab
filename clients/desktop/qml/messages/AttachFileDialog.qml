import QtQuick
import QtQuick.Dialogs
import Dwen

// Qt's own file dialog, for the attach button where no desktop portal answers: several files
// at once; the chosen files, or none when it is closed, go back to the composer.
FileDialog {
    id: dialog
    property Composer composer
    objectName: "attach-file-dialog"
    title: Ui.t("Attach files")
    fileMode: FileDialog.OpenFiles
    onAccepted: dialog.composer.filesChosen(dialog.selectedFiles)
    onRejected: dialog.composer.filesChosen([])

    // Whether Qt can draw the dialog here: it makes it from this file of its own (the one of the
    // Basic style, which the program uses), and where a module that file needs is missing, the
    // dialog would be opened without a window to show.
    property url drawing: "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FileDialog.qml"
    function drawable() {
        const made = Qt.createComponent(dialog.drawing)
        if (made.status !== Component.Ready) {
            console.warn("Qt's file dialog cannot be drawn here:", made.errorString())
            return false
        }
        return true
    }
}
