// A modal sheet that rises from the bottom edge of the window, top corners
// rounded; its content goes in as children.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Popup {
  id: sheet
  default property alias content: body.data
  // Popups live in the window's overlay, outside the screen: they take the
  // theme themselves.
  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  Material.primary: Material.Blue
  Material.accent: Material.Blue
  parent: Overlay.overlay
  modal: true
  // The page behind darkens in both themes (the dark theme's own dim lightens it).
  Overlay.modal: Rectangle { color: "#80000000" }
  focus: true
  FocusReturn { popup: sheet }
  width: parent ? Math.min(parent.width, 640) : 400
  x: parent ? (parent.width - width) / 2 : 0
  y: parent ? parent.height - height : 0
  padding: 0
  closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

  background: Rectangle {
    color: sheet.Material.dialogColor
    radius: 20
    // Square off the bottom corners.
    Rectangle {
      anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
      height: 20
      color: parent.color
    }
  }

  contentItem: Column {
    spacing: 0
    topPadding: 10
    bottomPadding: 16
    Rectangle {
      anchors.horizontalCenter: parent.horizontalCenter
      width: 40
      height: 4
      radius: 2
      color: "#9E9E9E"
    }
    Item { width: 1; height: 8 }
    Column {
      id: body
      width: sheet.width
    }
  }
}
