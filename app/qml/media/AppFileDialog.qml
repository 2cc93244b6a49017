// A file dialog of the app: Qt Quick Dialogs' FileDialog (the desktop's own
// or portal dialog where the platform offers one, else the dialog module's
// non-native one) shown in the window of the item that holds it (without a
// parent window the non-native one never shows) and, when non-native, in
// the app's light or dark theme with the keyboard. When it closes, the
// keyboard goes back to the item that had it.
import QtQuick
import QtQuick.Dialogs
import Orvel

FileDialog {
    id: dialog
    // The item whose window shows the dialog; it imports Material.
    required property Item host
    property Item focusBefore: null
    parentWindow: host ? host.Window.window : null

    // Opens the dialog in folder (a file: URL), with file (a URL in it)
    // chosen when given: both are set before opening, or the dialog's name
    // field keeps what it had.
    function openIn(folder, file) {
        focusBefore = host ? host.Window.activeFocusItem : null
        currentFolder = folder
        if (file !== undefined)
            selectedFile = file
        open()
        FileDialogSetup.apply(host, Theme.darkMode)
    }

    property Connections focusReturn: Connections {
        target: dialog
        function onVisibleChanged() {
            if (dialog.visible) return
            const item = dialog.focusBefore
            dialog.focusBefore = null
            if (item) Qt.callLater(() => { if (item.visible && item.enabled) item.forceActiveFocus() })
        }
    }
}
