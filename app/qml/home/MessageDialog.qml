// A centred modal dialog with a title, a text and up to two actions; the
// second is the main one (red when destructive). Escape or a tap outside
// closes it without an action.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Dialog {
  id: dialog
  property string text
  property string cancelText: "Cancel"
  property string acceptText: "OK"
  property bool destructive: false
  signal chosen()

  // Popups live in the window's overlay, outside the screen: they take the
  // theme themselves.
  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  Material.primary: Material.Blue
  Material.accent: Material.Blue
  parent: Overlay.overlay
  anchors.centerIn: parent
  modal: true
  width: Math.min(parent ? parent.width - 48 : 400, 420)
  closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

  Label {
    objectName: "dialogText"
    width: dialog.availableWidth
    text: dialog.text
    wrapMode: Text.Wrap
  }
  footer: DialogButtonBox {
    Button {
      objectName: "dialogCancel"
      visible: dialog.cancelText.length > 0
      text: dialog.cancelText
      flat: true
      DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
    }
    Button {
      objectName: "dialogAccept"
      text: dialog.acceptText
      flat: true
      Material.foreground: dialog.destructive ? "#F44336" : dialog.Material.accent
      DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
    }
  }
  onAccepted: dialog.chosen()
}
