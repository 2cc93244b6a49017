// The one save flow of the image and video views: the model's offer opens a
// save dialog in the user's Pictures or Videos folder (home when it is
// missing) with the file's own name and its one extension; the place chosen
// goes back to the model, which copies the file and shows the notice.
import QtQuick
import QtQuick.Dialogs
import Orvel

AppFileDialog {
    id: dialog
    // An ImageMessageModel or VideoMessageModel.
    required property var model
    // "Image" or "Video".
    property string kind: "Image"

    title: "Save " + kind
    fileMode: FileDialog.SaveFile
    acceptLabel: "Save"

    function start() {
        const offer = model.beginSave()
        if (offer.suggestedName === undefined)
            return
        nameFilters = [kind + " (*." + offer.allowedExtension + ")"]
        openIn(offer.folder, offer.folder + "/" + encodeURIComponent(offer.suggestedName))
    }
    // Saved before the dialog closes: closing an open dialog rejects it,
    // which would cancel the save first.
    function chosen(url) {
        model.finishSave(url)
        close()
    }
    onAccepted: chosen(selectedFile)
    onRejected: model.cancelSave()
}
