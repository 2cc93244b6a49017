// The reference window of the start-up benchmark: plain Qt Quick Controls
// with the Material style, a toolbar, a drawer listing 50 items, a list of
// 30 panes and a text area.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

ApplicationWindow {
  id: window
  width: 1200
  height: 800
  visible: true
  title: "Bare window"
  Material.primary: Material.Blue
  Material.accent: Material.Blue

  header: ToolBar {
    RowLayout {
      anchors.fill: parent
      ToolButton { text: "☰"; onClicked: drawer.open() }
      Label { text: "Bare window"; font.bold: true; Layout.fillWidth: true }
      ToolButton { text: "+" }
    }
  }

  Drawer {
    id: drawer
    width: 320
    height: window.height
    ListView {
      anchors.fill: parent
      model: 50
      delegate: ItemDelegate { width: ListView.view.width; text: "Conversation " + (index + 1) }
    }
  }

  ColumnLayout {
    anchors.fill: parent
    ListView {
      Layout.fillWidth: true
      Layout.fillHeight: true
      clip: true
      spacing: 6
      model: 30
      delegate: Pane {
        width: ListView.view.width
        Material.elevation: 1
        Label { text: "Pane " + (index + 1) + ": a line of text as a message would show it." }
      }
    }
    TextArea {
      Layout.fillWidth: true
      Layout.margins: 8
      placeholderText: "Type a message"
    }
  }
}
