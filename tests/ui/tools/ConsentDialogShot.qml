// The crash-report consent dialog over an empty page, for screenshots:
//   tests/ui/tools/screenshot [--dark] --qml tests/ui/tools/ConsentDialogShot.qml OUT.png
// With notice: true the privacy link's failure notice shows too.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Page {
  id: page
  property bool notice: false

  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  Material.primary: Material.Blue
  Material.accent: Material.Blue

  Label {
    anchors.centerIn: parent
    text: "Home screen"
  }

  ConsentDialogModel { id: consent }
  ConsentDialog { model: consent }

  // Opens once the page is in the window.
  Timer {
    interval: 1
    running: page.Window.window !== null
    onTriggered: {
      consent.ask(true, false)
      if (page.notice)
        consent.openPrivacyPolicy()
    }
  }
}
