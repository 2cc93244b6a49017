// Gives the keyboard back, once a popup has closed, to the item that had it
// when the popup opened (mostly the message field): clicks and keys inside
// the popup take the focus, and its items go with it.
import QtQuick
import QtQuick.Templates as T

QtObject {
  id: focusReturn
  // Any popup: a drawer or a dialog is no Controls Popup, only a template one.
  required property T.Popup popup
  property Item before: null

  property Connections watcher: Connections {
    target: focusReturn.popup
    function onAboutToShow() {
      const parent = focusReturn.popup.parent
      focusReturn.before = parent ? parent.Window.activeFocusItem : null
    }
    function onClosed() {
      const item = focusReturn.before
      focusReturn.before = null
      if (item) Qt.callLater(() => { if (item.visible && item.enabled) item.forceActiveFocus() })
    }
  }
}
