// Shown in place of the first screen when start-up failed, or of a page
// that did not build: an error mark, "Something went wrong" and, when the
// error was reported, a line saying so.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Page {
  id: page
  objectName: "errorView"
  required property ErrorViewModel model
  title: "Something went wrong"
  Accessible.name: title

  Material.theme: Theme.darkMode ? Material.Dark : Material.Light

  Column {
    anchors.centerIn: parent
    spacing: Theme.spacingXl

    // A red ring with an exclamation mark.
    Rectangle {
      objectName: "errorIcon"
      anchors.horizontalCenter: parent.horizontalCenter
      width: 64
      height: 64
      radius: 32
      color: "transparent"
      border.color: Theme.error
      border.width: 5
      Label {
        anchors.centerIn: parent
        text: "!"
        font.pixelSize: Theme.fontDisplay
        font.bold: true
        color: Theme.error
      }
    }
    Label {
      objectName: "errorTitle"
      anchors.horizontalCenter: parent.horizontalCenter
      text: page.model.title
      font.pixelSize: Theme.fontTitle
      font.bold: true
    }
    Label {
      objectName: "errorDetail"
      anchors.horizontalCenter: parent.horizontalCenter
      visible: page.model.detail.length > 0
      text: page.model.detail
      font.pixelSize: Theme.fontBody
      color: page.Material.secondaryTextColor
    }
  }
}
