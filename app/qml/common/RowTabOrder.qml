// Tab and Shift+Tab through the rows of a ListView top to bottom, whatever
// order the view made its rows in (rows made while scrolling up, or moved
// by the model, come last among its children, where Qt's own traversal
// would take them). Each row offers its stops in order (`stopsOf`); the row
// Tab moves to is scrolled into view first, so rows below the fold are
// reached too. A focusable item of a row calls move() from its Tab keys.
import QtQuick

QtObject {
  id: order
  required property ListView list
  // The focus stops of a row's delegate, in order (none for a header).
  property var stopsOf: (delegate) => []
  // Where Shift+Tab goes from the first stop and Tab from the last.
  property Item before: null
  property Item after: null

  function usable(item) { return item && item.visible && item.enabled }

  function stopsAt(index) {
    const delegate = order.list.itemAtIndex(index)
    return delegate ? order.stopsOf(delegate).filter(order.usable) : [] // qmllint disable type
  }

  // The first stop of the row at index or the next one that has a stop
  // (backwards: the last stop of it or of an earlier row); false for none.
  function focusRow(index, forward) {
    for (let i = index; i >= 0 && i < order.list.count; i += forward ? 1 : -1) {
      order.list.positionViewAtIndex(i, ListView.Contain)
      const stops = order.stopsAt(i)
      if (stops.length > 0) {
        stops[forward ? 0 : stops.length - 1].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        return true
      }
    }
    const out = forward ? order.after : order.before
    if (order.usable(out)) {
      out.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
      return true
    }
    return false
  }

  function first() { return order.focusRow(0, true) }
  function last() { return order.focusRow(order.list.count - 1, false) }

  // From `item`, a stop of the row at index; true when the keys moved.
  function move(index, item, forward) {
    const stops = order.stopsAt(index)
    const at = stops.indexOf(item)
    const next = at + (forward ? 1 : -1)
    if (at >= 0 && next >= 0 && next < stops.length) {
      stops[next].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
      return true
    }
    return order.focusRow(index + (forward ? 1 : -1), forward)
  }
}
