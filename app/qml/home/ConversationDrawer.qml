// The drawer: search, the conversations grouped by model, and the way to
// help, feedback and settings.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Drawer {
  id: drawer
  required property ConversationSectionsModel sections
  required property DrawerController controller
  property alias searchField: search
  signal optionsRequested(string conversationId)
  signal deleteRequested(string conversationId)
  signal helpRequested()
  signal feedbackRequested()
  signal settingsRequested()
  signal screenKey(var event)

  // Popups live in the window's overlay, outside the screen: they take the
  // theme themselves.
  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  width: Math.min(340, parent ? parent.width * 0.85 : 340)
  height: parent ? parent.height : 600
  onAboutToShow: sections.refreshTimes()
  FocusReturn { id: drawerFocus; popup: drawer }
  // A reader names the drawer by this, not by a summary of every row.
  Component.onCompleted: contentItem.parent.Accessible.name = "Conversations"
  closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

  // An entry's sign in the drawer's sign font, then its words in the text
  // font: one font for each.
  component SignedWords: Row {
    id: signedWords
    property string sign
    property string words
    property string signFamily
    spacing: Theme.spacingMd
    Label {
      objectName: "drawerSign"
      anchors.verticalCenter: parent.verticalCenter
      width: Theme.fontLarge
      horizontalAlignment: Text.AlignHCenter
      text: signedWords.sign
      font.family: signedWords.signFamily
      font.pixelSize: Theme.fontLarge
    }
    Label {
      anchors.verticalCenter: parent.verticalCenter
      text: signedWords.words
    }
  }

  RowTabOrder {
    id: rowTabs
    list: list
    stopsOf: (row) => row.item && row.kind === "conversation" ? [row.item, row.item.deleteButton] : []
    before: search
    after: helpItem
  }
  // The page behind darkens in both themes (the dark theme's own dim lightens it).
  Overlay.modal: Rectangle { color: Theme.dim }

  Connections {
    target: drawer.controller
    function onOpened() { drawer.close() }
  }

  contentItem: ColumnLayout {
    spacing: 0
    // Escape closes the drawer (the keys go back where they were); the
    // window's shortcuts work from inside it.
    Keys.onPressed: (event) => {
      if (event.key === Qt.Key_Escape) {
        event.accepted = true
        drawer.close()
        return
      }
      drawer.screenKey(event)
    }

    TextField {
      id: search
      objectName: "searchField"
      Layout.fillWidth: true
      Layout.topMargin: Theme.spacingXl
      Layout.leftMargin: Theme.spacingLg
      Layout.rightMargin: Theme.spacingLg
      placeholderText: "Search conversations..."
      leftPadding: Theme.spacingXxxl
      Accessible.name: "Search conversations"
      text: drawer.sections.searchQuery
      onTextChanged: drawer.sections.searchQuery = text
      Keys.onTabPressed: (event) => event.accepted = rowTabs.first()
      // A drawn magnifier: the font's glyph is tiny and sits on the baseline.
      Item {
        width: 18
        height: 18
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
          width: 12
          height: 12
          radius: 6
          color: "transparent"
          border.width: 2
          border.color: drawer.Material.hintTextColor
        }
        Rectangle {
          x: 10
          y: 12
          width: 7
          height: 2
          radius: 1
          rotation: 45
          transformOrigin: Item.Left
          color: drawer.Material.hintTextColor
        }
      }
    }
    MenuSeparator { Layout.fillWidth: true }

    ListView {
      id: list
      objectName: "conversationList"
      Layout.fillWidth: true
      Layout.fillHeight: true
      clip: true
      model: drawer.sections
      boundsBehavior: Flickable.StopAtBounds
      ScrollBar.vertical: ScrollBar {}
      delegate: Loader {
        id: row
        required property int index
        required property string kind
        required property string label
        required property string symbol
        required property string conversationId
        required property string title
        required property string subtitle
        required property bool pinned
        required property bool open
        width: ListView.view.width
        sourceComponent: kind === "header" ? headerRow : tile

        Component {
          id: headerRow
          Row {
            objectName: "sectionHeader"
            height: 36
            leftPadding: Theme.spacingXl
            spacing: Theme.spacingMd
            Label {
              objectName: "drawerSign"
              text: row.symbol
              font.family: drawer.sections.signFamily
              font.pixelSize: Theme.fontLarge
              color: drawer.Material.primary
              anchors.verticalCenter: parent.verticalCenter
            }
            Label {
              objectName: "sectionLabel"
              text: row.label
              font.pixelSize: Theme.fontBody
              font.weight: Font.DemiBold
              color: drawer.Material.hintTextColor
              anchors.verticalCenter: parent.verticalCenter
            }
          }
        }
        Component {
          id: tile
          MenuEntry {
            id: tileEntry
            objectName: "conversationTile"
            property string conversationId: row.conversationId
            property alias deleteButton: deleteButton
            Keys.onTabPressed: (event) => event.accepted = rowTabs.move(row.index, tileEntry, true)
            Keys.onBacktabPressed: (event) => event.accepted = rowTabs.move(row.index, tileEntry, false)
            highlighted: row.open
            Accessible.name: row.title
            Accessible.description: (row.pinned ? "Pinned. " : "") + row.subtitle
            onClicked: drawer.controller.open(row.conversationId)
            // Press and hold, a right click, or the menu key (Shift+F10)
            // from the keyboard: the options.
            onPressAndHold: drawer.optionsRequested(row.conversationId)
            TapHandler {
              acceptedButtons: Qt.RightButton
              onTapped: drawer.optionsRequested(row.conversationId)
            }
            Keys.onPressed: (event) => {
              if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                event.accepted = true
                drawer.optionsRequested(row.conversationId)
              }
            }
            contentItem: RowLayout {
              spacing: Theme.spacingLg
              // The entry says its title and subtitle once; its parts stay silent.
              Label {
                objectName: "drawerSign"
                Accessible.ignored: true
                text: row.pinned ? "⚑" : "✎"
                font.family: drawer.sections.signFamily
                font.pixelSize: Theme.fontLarge
                color: row.open ? drawer.Material.primary : drawer.Material.hintTextColor
              }
              ColumnLayout {
                spacing: Theme.spacingXxs
                Layout.fillWidth: true
                Label {
                  objectName: "tileTitle"
                  Accessible.ignored: true
                  Layout.fillWidth: true
                  text: row.title
                  elide: Text.ElideRight
                  maximumLineCount: 1
                  font.weight: row.open ? Font.DemiBold : Font.Normal
                  color: row.open ? drawer.Material.primary : drawer.Material.foreground
                }
                Label {
                  objectName: "tileSubtitle"
                  Accessible.ignored: true
                  Layout.fillWidth: true
                  text: row.subtitle
                  elide: Text.ElideRight
                  font.pixelSize: Theme.fontSmall
                  color: drawer.Material.hintTextColor
                }
              }
              ToolButton {
                id: deleteButton
                objectName: "deleteButton"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Keys.onTabPressed: (event) => event.accepted = rowTabs.move(row.index, deleteButton, true)
                Keys.onBacktabPressed: (event) => event.accepted = rowTabs.move(row.index, deleteButton, false)
                text: "✕"
                font.family: drawer.sections.signFamily
                font.pixelSize: Theme.fontSubtitle
                Accessible.name: "Delete " + row.title
                // The window's one tooltip stays where it was shown unless told:
                // it goes with the drawer (the pointer never leaves a button
                // that slides away under it).
                ToolTip.visible: hovered && drawer.opened
                ToolTip.text: "Delete"
                onClicked: drawer.deleteRequested(row.conversationId)
              }
            }
          }
        }
      }
      // Shown only while the list is empty.
      Label {
        objectName: "emptyText"
        width: list.width
        visible: text.length > 0
        topPadding: Theme.spacingXl
        text: drawer.sections.emptyText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.italic: true
        color: drawer.Material.hintTextColor
      }
    }

    Item { Layout.preferredHeight: 8 }
    MenuSeparator { Layout.fillWidth: true }
    MenuEntry {
      id: helpItem
      objectName: "helpItem"
      Keys.onBacktabPressed: (event) => event.accepted = rowTabs.last()
      Layout.fillWidth: true
      text: "Help && FAQ"
      Accessible.name: "Help & FAQ"
      contentItem: SignedWords { sign: "?"; words: "Help & FAQ"; signFamily: drawer.sections.signFamily }
      // The page goes over home; the drawer must not stay open over it.
      onClicked: {
        // The page takes the keys.
        drawerFocus.giveBack = false
        drawer.close()
        drawer.helpRequested()
      }
    }
    MenuEntry {
      objectName: "feedbackItem"
      Layout.fillWidth: true
      text: "Send Feedback"
      Accessible.name: "Send Feedback"
      contentItem: SignedWords { sign: "✉"; words: "Send Feedback"; signFamily: drawer.sections.signFamily }
      onClicked: {
        drawer.close()
        drawer.feedbackRequested()
      }
    }
    MenuEntry {
      objectName: "settingsItem"
      Layout.fillWidth: true
      Layout.bottomMargin: Theme.spacingMd
      text: "Settings"
      Accessible.name: "Settings"
      contentItem: SignedWords { sign: "⚙"; words: "Settings"; signFamily: drawer.sections.signFamily }
      onClicked: {
        drawerFocus.giveBack = false
        drawer.close()
        drawer.settingsRequested()
      }
    }
  }
}
