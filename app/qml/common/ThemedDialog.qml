// A centred modal dialog in the window's overlay and in the window's theme;
// it takes the keyboard when it opens (its `initialFocus`, else its first
// control) and gives it back when it closes. Escape or a tap outside closes
// it unless closePolicy says otherwise.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Dialog {
  id: dialog
  property alias initialFocus: focusReturn.initial
  // Where the keys go once it has closed: the item that had them before it
  // opened unless set (after an answer that changes the screen).
  property alias focusAfterClose: focusReturn.before

  // Popups live in the window's overlay, outside the screen: they take the
  // theme themselves.
  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  parent: Overlay.overlay
  anchors.centerIn: parent
  modal: true
  focus: true
  Overlay.modal: Rectangle { color: Theme.dim }
  closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
  FocusReturn { id: focusReturn; popup: dialog }
}
