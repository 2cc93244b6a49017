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
  focus: true
  FocusReturn { popup: dialog }
  // The page behind darkens in both themes (the dark theme's own dim lightens it).
  Overlay.modal: Rectangle { color: "#80000000" }
  contentWidth: 320
  closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

  Label {
    objectName: "dialogText"
    width: dialog.contentWidth
    text: dialog.text
    wrapMode: Text.Wrap
  }
  footer: Item {
    implicitHeight: buttons.implicitHeight + 16
    Row {
      id: buttons
      anchors.right: parent.right
      anchors.rightMargin: 8
      anchors.verticalCenter: parent.verticalCenter
      spacing: 4
      Button {
        objectName: "dialogCancel"
        visible: dialog.cancelText.length > 0
        text: dialog.cancelText
        flat: true
        onClicked: dialog.reject()
      }
      Button {
        objectName: "dialogAccept"
        text: dialog.acceptText
        flat: true
        Material.foreground: dialog.destructive ? "#F44336" : dialog.Material.accent
        onClicked: dialog.accept()
      }
    }
  }
  onAccepted: dialog.chosen()
}
