// Shows the alerts a page's flows wait on, one at a time, as modal dialogs
// that a tap outside does not close. Escape counts as the other button.
import QtQuick
import QtQuick.Controls
import Orvel

Item {
  id: host
  required property QmlAlertDialogs dialogs
  property alias dialog: dialog

  // The texts are taken when the dialog opens, so a closing dialog keeps
  // its own while the next alert waits.
  function showNext() {
    if (!host.dialogs.pending || dialog.visible || !host.Window.window)
      return
    dialog.title = host.dialogs.title
    dialog.text = host.dialogs.text
    dialog.acceptText = host.dialogs.acceptText
    dialog.cancelText = host.dialogs.cancelText
    dialog.destructive = host.dialogs.destructive
    dialog.cancelIsDefault = host.dialogs.destructive || host.dialogs.cancelIsDefault
    dialog.open()
  }

  Connections {
    target: host.dialogs
    function onChanged() { Qt.callLater(host.showNext) } // qmllint disable type
  }
  Component.onCompleted: showNext()
  // An alert asked for before the page is in a window waits for it.
  Window.onWindowChanged: Qt.callLater(host.showNext) // qmllint disable type

  MessageDialog {
    id: dialog
    objectName: "alertDialog"
    closePolicy: Popup.CloseOnEscape
    onAccepted: host.dialogs.answer(true)
    onRejected: host.dialogs.answer(false)
    onClosed: Qt.callLater(host.showNext) // qmllint disable type
  }
}
