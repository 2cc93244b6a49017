// The sheet that holds the model picker: 95% of the window's height, with
// the page's background and rounded top corners. Each opening shows a new
// picker; closing ends it.
import QtQuick
import QtQuick.Controls.Material
import Orvel

BottomSheet {
  id: sheet
  objectName: "modelPickerSheet"
  required property ModelPickerLauncher launcher

  // Centred and no wider than a phone held sideways: on a wide window a
  // full-width sheet stretches every row and button across the screen.
  maxWidth: 720
  sheetHeight: parent ? Math.round(parent.height * 0.95) : 0
  handle: false
  accessibleName: "Select AI Model"
  fill: Material.backgroundColor

  onAboutToShow: {
    launcher.open()
    content.setSource(Qt.resolvedUrl("ModelPickerView.qml"), { picker: launcher.picker })
  }
  onClosed: {
    content.source = ""
    launcher.close()
  }

  Loader {
    id: content
    width: sheet.width
    height: sheet.bodyHeight
  }
  Connections {
    target: content.item
    ignoreUnknownSignals: true
    function onCloseRequested() { sheet.close() }
  }
}
