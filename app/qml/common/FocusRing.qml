// The keyboard focus of every control, drawn as one ring just outside it in
// the theme's focus colour (the style's own focus shade is faint, on the
// filled blue buttons nearly invisible). For every focus but a click's;
// text fields keep their own underline, and
// rows, links and messages, which are no controls, draw their own ring.
// Place it in the window's overlay, above every popup: it follows the
// control as it scrolls, and stays inside the window. Its line lies in the
// 3 pixels outside the control: a neighbour keeps at least that gap.
import QtQuick
import Orvel

Item {
  id: ring
  objectName: "focusRing"
  property Item target: null
  // Any focus but a click's: a dialog's default button or a page's first
  // control has the keys without a Tab too.
  // Not while the control's own list is open (a combo box keeps the keys
  // then): above every popup, the ring would cross the list.
  readonly property bool listOpen: target !== null && !!target.popup && target.popup.visible === true // qmllint disable type
  readonly property bool shown: target !== null && target.visible && target.activeFocus && target.focusReason !== Qt.MouseFocusReason && !listOpen // qmllint disable type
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
    // Kept inside the window, so a control at its edge (the app bar's
    // buttons) shows all four sides.
    const left = Math.max(0, r.x - 3)
    const top = Math.max(0, r.y - 3)
    const width = Math.min(ring.parent.width, r.x + r.width + 3) - left
    const height = Math.min(ring.parent.height, r.y + r.height + 3) - top
    // Assigned only when moved, so a still ring asks for no frame.
    if (frame.x !== left) frame.x = left
    if (frame.y !== top) frame.y = top
    if (frame.width !== width) frame.width = width
    if (frame.height !== height) frame.height = height
  }

  Rectangle {
    id: frame
    objectName: "focusRingFrame"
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
