// Shown until the start-up sequence puts up the first screen; while the
// store does not read (a locked keyring), it says so and offers a way on.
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

  Column {
    anchors.centerIn: parent
    width: Math.min(page.width - 48, 460)
    spacing: Theme.spacingXl

    Label {
      objectName: "title"
      anchors.horizontalCenter: parent.horizontalCenter
      text: page.model.title
      font.pixelSize: Theme.fontDisplaySmall
      font.bold: true
    }
    BusyIndicator {
      anchors.horizontalCenter: parent.horizontalCenter
      running: page.visible && !page.model.storeUnreadable
      visible: running
    }
    Label {
      objectName: "status"
      width: parent.width
      horizontalAlignment: Text.AlignHCenter
      wrapMode: Text.Wrap
      text: page.model.statusText
      font.pixelSize: Theme.fontSubtitle
      font.bold: page.model.storeUnreadable
      color: page.model.storeUnreadable ? page.Material.foreground : page.Material.secondaryTextColor
      // A reader hears why the page waits as soon as it says so.
      Accessible.role: page.model.storeUnreadable ? Accessible.AlertMessage : Accessible.StaticText
      Accessible.name: text
    }
    Label {
      objectName: "statusDetail"
      visible: page.model.storeUnreadable
      width: parent.width
      horizontalAlignment: Text.AlignHCenter
      wrapMode: Text.Wrap
      text: page.model.detailText
      font.pixelSize: Theme.fontBody
      color: page.Material.secondaryTextColor
      Accessible.role: Accessible.StaticText
      Accessible.name: text
    }
    Row {
      visible: page.model.storeUnreadable
      anchors.horizontalCenter: parent.horizontalCenter
      spacing: Theme.spacingLg
      Button {
        id: unlockButton
        objectName: "unlockKeyring"
        text: "Unlock Keyring"
        highlighted: true
        Accessible.name: text
        onClicked: page.model.unlock()
      }
      Button {
        objectName: "quitButton"
        text: "Quit"
        flat: true
        Accessible.name: text
        // Closing the window is the host's quit, as Ctrl+Q is.
        onClicked: page.Window.window.close()
      }
    }
  }
  // The keys go to the way on once it shows.
  readonly property bool waitingOnStore: model.storeUnreadable
  onWaitingOnStoreChanged: if (waitingOnStore) unlockButton.forceActiveFocus()
}
