// Shown until the start-up sequence puts up the first screen.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Page {
  id: page
  objectName: "startingPage"

  required property StartingPageModel model
  title: model.title
  Accessible.name: title

  // The root page sets the theme; every control below inherits it.
  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  Material.primary: Material.Blue
  Material.accent: Material.Blue

  Column {
    anchors.centerIn: parent
    spacing: 16

    Label {
      objectName: "title"
      anchors.horizontalCenter: parent.horizontalCenter
      text: page.model.title
      font.pixelSize: 32
      font.bold: true
    }
    BusyIndicator {
      anchors.horizontalCenter: parent.horizontalCenter
      running: page.visible
    }
    Label {
      objectName: "status"
      anchors.horizontalCenter: parent.horizontalCenter
      text: page.model.statusText
      font.pixelSize: 16
      color: page.Material.secondaryTextColor
    }
  }
}
