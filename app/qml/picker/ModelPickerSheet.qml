// The sheet that holds the model picker: 95% of the window's height, with
// the page's background and rounded top corners. Each opening shows a new
// picker; closing ends it.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Popup {
  id: sheet
  objectName: "modelPickerSheet"
  required property ModelPickerLauncher launcher

  parent: Overlay.overlay
  // A popup sits in the window's overlay, outside the page that sets the
  // theme, so it follows the theme itself.
  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  Material.primary: Material.Blue
  Material.accent: Material.Blue
  modal: true
  padding: 0
  // Centred and no wider than a phone held sideways: on a wide window a
  // full-width sheet stretches every row and button across the screen.
  width: parent ? Math.min(parent.width, 720) : 0
  height: parent ? Math.round(parent.height * 0.95) : 0
  x: parent ? Math.round((parent.width - width) / 2) : 0
  y: parent ? parent.height - height : 0
  closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
  background: Item {}
  // The page behind darkens in both themes.
  Overlay.modal: Rectangle { color: "#80000000" }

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

  // Keys go to the sheet while it is open (Escape closes it, and no
  // longer reaches the message field too); the focus returns on closing.
  focus: true
  FocusReturn { popup: sheet }
  onAboutToShow: {
    launcher.open()
    content.setSource(Qt.resolvedUrl("ModelPickerView.qml"), { picker: launcher.picker })
  }
  onClosed: {
    content.source = ""
    launcher.close()
  }

  contentItem: Item {
    Rectangle {
      anchors.fill: parent
      radius: 20
      color: sheet.Material.backgroundColor
    }
    // Square bottom corners.
    Rectangle {
      anchors.left: parent.left
      anchors.right: parent.right
      anchors.bottom: parent.bottom
      height: 20
      color: sheet.Material.backgroundColor
    }
    Loader {
      id: content
      anchors.fill: parent
    }
    Connections {
      target: content.item
      ignoreUnknownSignals: true
      function onCloseRequested() { sheet.close() }
    }
  }
}
