// The keyboard focus of every control, drawn as one ring just outside it in
// the theme's focus colour (the style's own focus shade is faint, on the
// filled blue buttons nearly invisible). For every focus but a click's;
// text fields keep their own underline, and
// rows, links and messages, which are no controls, draw their own ring.
// Place it in the window's overlay: it follows the control as it scrolls.
import QtQuick
import Orvel

Item {
  id: ring
  objectName: "focusRing"
  property Item target: null
  // Any focus but a click's: a dialog's default button or a page's first
  // control has the keys without a Tab too.
  readonly property bool shown: target !== null && target.visible && target.activeFocus && target.focusReason !== Qt.MouseFocusReason
  visible: shown
  z: 100000
  Accessible.ignored: true

  function wanted(item) {
    return item && item.activeFocusOnTab && item.focusReason !== undefined && typeof item.cursorPosition !== "number"
  }
  function follow() {
    const window = ring.Window.window
    const item = window ? window.activeFocusItem : null
    ring.target = ring.wanted(item) ? item : null
    ring.place()
  }
  function place() {
    if (!ring.shown || !ring.parent)
      return
    const r = ring.target.mapToItem(ring.parent, 0, 0, ring.target.width, ring.target.height)
    // Assigned only when moved, so a still ring asks for no frame.
    if (frame.x !== r.x - 3) frame.x = r.x - 3
    if (frame.y !== r.y - 3) frame.y = r.y - 3
    if (frame.width !== r.width + 6) frame.width = r.width + 6
    if (frame.height !== r.height + 6) frame.height = r.height + 6
  }

  Rectangle {
    id: frame
    color: "transparent"
    radius: 6
    border.width: 2
    border.color: Theme.focusRing
  }

  Connections {
    target: ring.Window.window
    function onActiveFocusItemChanged() { ring.follow() }
    // The control may move (a list scrolls, a sheet slides in): each frame.
    function onAfterAnimating() { ring.place() }
  }
  Connections {
    target: ring.target
    ignoreUnknownSignals: true
    function onFocusReasonChanged() { ring.place() }
  }
}
