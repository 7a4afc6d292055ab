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
}
