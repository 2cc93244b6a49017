// A modal sheet that rises from the bottom edge of the window, centred and
// no wider than `maxWidth`, top corners rounded; its content goes in as
// children. It is as tall as its content unless `sheetHeight` is set (the
// model picker's 95%). It takes the keyboard when it opens (its
// `initialFocus`, else its first control) and gives it back when it closes.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Popup {
  id: sheet
  default property alias content: body.data
  property alias initialFocus: focusReturn.initial
  property real maxWidth: 640
  // 0: as tall as the content.
  property real sheetHeight: 0
  property bool handle: true
  property color fill: Material.dialogColor
  // What a reader calls the sheet as it opens (its own item is a dialog).
  property string accessibleName
  // The room the content has below the handle.
  readonly property real bodyHeight: height - body.y

  // Popups live in the window's overlay, outside the screen: they take the
  // theme themselves.
  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  parent: Overlay.overlay
  modal: true
  Overlay.modal: Rectangle { color: Theme.dim }
  focus: true
  FocusReturn { id: focusReturn; popup: sheet }
  function nameForReaders() {
    if (sheet.contentItem && sheet.contentItem.parent)
      sheet.contentItem.parent.Accessible.name = sheet.accessibleName
  }
  Component.onCompleted: nameForReaders()
  onAccessibleNameChanged: nameForReaders()
  width: parent ? Math.min(parent.width, maxWidth) : 400
  height: sheetHeight > 0 ? sheetHeight : implicitHeight
  x: parent ? Math.round((parent.width - width) / 2) : 0
  y: parent ? parent.height - height : 0
  padding: 0
  closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

  // Both ends given: the exit leaves y below the window, and an enter
  // animation without an end would run from there to there, so a second
  // opening would stay out of sight.
  enter: Transition {
    NumberAnimation {
      property: "y"
      from: sheet.parent ? sheet.parent.height : 0
      to: sheet.parent ? sheet.parent.height - sheet.height : 0
      duration: 200
      easing.type: Easing.OutCubic
    }
  }
  exit: Transition {
    NumberAnimation { property: "y"; to: sheet.parent ? sheet.parent.height : 0; duration: 150; easing.type: Easing.InCubic }
  }

  background: Rectangle {
    color: sheet.fill
    radius: Theme.radiusBubble
    // Square off the bottom corners.
    Rectangle {
      anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
      height: 20
      color: parent.color
    }
  }

  contentItem: Column {
    spacing: 0
    topPadding: sheet.handle ? 10 : 0
    bottomPadding: sheet.handle ? 16 : 0
    Rectangle {
      visible: sheet.handle
      anchors.horizontalCenter: parent.horizontalCenter
      width: 40
      height: 4
      radius: 2
      color: Theme.mutedText
    }
    Item { visible: sheet.handle; width: 1; height: 8 }
    Column {
      id: body
      width: sheet.width
    }
  }
}
