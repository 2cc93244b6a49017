// The keyboard focus of a popup: when the popup has opened it takes the
// focus (its `initial` item, else the first control of its content that
// takes the keyboard), and once it has closed the focus goes back to the
// item that had it when the popup opened (mostly the message field), unless
// another popup has taken it meanwhile (a sheet that opens a dialog, the
// drawer that opens the feedback sheet).
import QtQuick
import QtQuick.Templates as T
import Orvel

QtObject {
  id: focusReturn
  // Any popup: a drawer or a dialog is no Controls Popup, only a template one.
  required property T.Popup popup
  // What gets the keyboard on opening; null: the first focusable control.
  property Item initial: null
  property Item before: null
  // False: the popup led on to a page that takes the keys itself (the
  // drawer's Help and Settings), so nothing is given back when it closes.
  property bool giveBack: true

  // True when the item lies inside a popup (popups' items are the children
  // of the window's overlay).
  function insidePopup(item) {
    for (let i = item; i; i = i.parent) {
      if (String(i).startsWith("QQuickPopupItem"))
        return true
    }
    return false
  }

  function firstFocusable() {
    const start = focusReturn.popup.contentItem
    if (!start)
      return null
    const first = start.nextItemInFocusChain(true)
    // The chain of a popup stays inside it; an item outside means none.
    return first && focusReturn.insidePopup(first) && first !== start ? first : null
  }

  function within(item, root) {
    for (let i = item; i; i = i.parent) {
      if (i === root)
        return true
    }
    return false
  }

  function takeFocus() {
    if (!focusReturn.popup.visible)
      return
    const latest = FocusHistory.latest
    if (latest && latest !== focusReturn.popup && latest.visible)
      return
    // Content that gave itself the keys while the popup came in keeps them.
    const window = focusReturn.popup.parent ? focusReturn.popup.parent.Window.window : null
    const now = window ? window.activeFocusItem : null
    if (!focusReturn.initial && now && focusReturn.popup.contentItem && now !== focusReturn.popup.contentItem
        && focusReturn.within(now, focusReturn.popup.contentItem))
      return
    const target = focusReturn.initial ? focusReturn.initial : focusReturn.firstFocusable()
    if (target)
      target.forceActiveFocus(Qt.PopupFocusReason)
  }

  property Connections watcher: Connections {
    target: focusReturn.popup
    function onAboutToShow() {
      const parent = focusReturn.popup.parent
      const window = parent ? parent.Window.window : null
      let now = window ? window.activeFocusItem : null
      // The window's own root holds the keyboard between two popups (one
      // closing, the next opening): nothing to give back to.
      if (now === (window ? window.contentItem : null))
        now = null
      focusReturn.before = now
      focusReturn.giveBack = true
      FocusHistory.latest = focusReturn.popup
      if (now && !focusReturn.insidePopup(now))
        FocusHistory.outside = now
    }
    function onOpened() { focusReturn.takeFocus() }
    function onClosed() {
      const before = focusReturn.before
      focusReturn.before = null
      if (!focusReturn.giveBack)
        return
      const window = focusReturn.popup.parent ? focusReturn.popup.parent.Window.window : null
      Qt.callLater(() => {
        // No item, or one in a popup that has closed too: the last focus
        // outside the popups.
        const item = before && before.visible ? before : FocusHistory.outside
        if (!item || !item.visible || !item.enabled)
          return
        const now = window ? window.activeFocusItem : null
        if (now && now !== item && focusReturn.insidePopup(now))
          return
        item.forceActiveFocus()
      })
    }
  }
}
