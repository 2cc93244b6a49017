// Keeps the item with the keyboard in sight inside a Flickable: when Tab
// (or anything else) gives the keys to an item of the flickable's content
// that lies out of view, the content scrolls just far enough to show it
// whole, with a margin.
import QtQuick
import Orvel

QtObject {
  id: scroller
  required property Flickable flickable
  property real margin: Theme.spacingXl

  function inside(item) {
    for (let i = item; i; i = i.parent) {
      if (i === scroller.flickable.contentItem)
        return true
    }
    return false
  }

  function reveal(item) {
    const f = scroller.flickable
    if (!item || !f || !f.visible || !scroller.inside(item))
      return
    const r = item.mapToItem(f.contentItem, 0, 0, item.width, item.height)
    let y = f.contentY
    // Taller than the view: its top.
    if (r.y - margin < f.contentY || r.height + 2 * margin > f.height)
      y = r.y - margin
    else if (r.y + r.height + margin > f.contentY + f.height)
      y = r.y + r.height + margin - f.height
    const top = f.originY
    const bottom = Math.max(top, f.originY + f.contentHeight - f.height)
    y = Math.max(top, Math.min(y, bottom))
    if (y !== f.contentY)
      f.contentY = y
  }

  property Connections watcher: Connections {
    target: scroller.flickable ? scroller.flickable.Window.window : null
    function onActiveFocusItemChanged() { scroller.reveal(scroller.flickable.Window.window.activeFocusItem) }
  }
}
