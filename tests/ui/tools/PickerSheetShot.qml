// The model picker sheet over the built-in records, for screenshots:
//   tests/ui/tools/screenshot [--dark] --qml tests/ui/tools/PickerSheetShot.qml OUT.png
// PickerOptionsShot.qml shows it with options open.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Page {
  id: page
  property bool openOptions: false

  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  Material.primary: Material.Blue
  Material.accent: Material.Blue

  Label {
    anchors.centerIn: parent
    text: "Home screen"
  }

  PickerPreview {
    id: preview
    imageVariants: 3
  }
  ModelPickerSheet {
    id: sheet
    launcher: preview.launcher
  }

  // Opens once the page is in the window.
  Timer {
    interval: 1
    running: page.Window.window !== null
    onTriggered: page.show()
  }

  function show() {
    sheet.open()
    const picker = preview.launcher.picker
    if (!page.openOptions || !picker)
      return
    picker.categories[1].toggle()
    picker.tile("imageGeneration_falNanoBanana").expanded = true
    picker.tile("videoGeneration_falVeo3").expanded = true
    picker.toggleImageEdit()
    picker.toggleEditStrengthInfo()
  }
}
