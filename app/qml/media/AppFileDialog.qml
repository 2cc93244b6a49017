// A file dialog of the app: Qt Quick Dialogs' FileDialog (the desktop's own
// or portal dialog where the platform offers one, else the dialog module's
// non-native one) shown in the window of the item that holds it (without a
// parent window the non-native one never shows) and, when non-native, in
// the app's light or dark theme.
import QtQuick
import QtQuick.Dialogs
import Orvel

FileDialog {
    id: dialog
    // The item whose window shows the dialog; it imports Material.
    required property Item host
    parentWindow: host ? host.Window.window : null

    // Opens the dialog in folder (a file: URL).
    function openIn(folder) {
        currentFolder = folder
        open()
        FileDialogTheme.apply(host, Theme.darkMode)
    }
}
