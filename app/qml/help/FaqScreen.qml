// The help page: fixed questions and answers in sections, and a search
// field that filters them, opens every match and marks it. The list is the
// model's rows (headers and tiles); typing changes rows, never the whole list.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Page {
  id: screen
  objectName: "faqScreen"
  required property HelpScreenModel model
  title: "Help & FAQ"
  Accessible.name: title
  readonly property FaqListModel faq: model.faq
  property alias searchField: searchField
  property alias list: list
  readonly property color textColor: Theme.onSurface

  Material.theme: Theme.darkMode ? Material.Dark : Material.Light
  // Escape leaves the page, as the back button does.
  Keys.onEscapePressed: screen.model.back()
  StackView.onActivated: searchField.forceActiveFocus()

  // Matches on the primary colour at 25%.
  Binding {
    target: screen.faq
    property: "markColor"
    value: Theme.darkMode ? "rgba(144, 202, 249, 0.25)" : "rgba(33, 150, 243, 0.25)"
  }

  header: ToolBar {
    objectName: "appBar"
    Material.foreground: screen.textColor
    Material.background: Theme.surface
    ToolButton {
      objectName: "backButton"
      anchors.left: parent.left
      anchors.verticalCenter: parent.verticalCenter
      text: "‹"
      Accessible.name: "Back"
      font.pixelSize: Theme.fontHeadlineLarge
      onClicked: screen.model.back()
    }
    Label {
      anchors.centerIn: parent
      text: "Help & FAQ"
      font.pixelSize: Theme.fontBarTitle
      font.bold: true
    }
  }

  ColumnLayout {
    anchors.fill: parent
    spacing: 0

    TextField {
      id: searchField
      objectName: "searchField"
      Layout.fillWidth: true
      Layout.margins: Theme.spacingLg
      placeholderText: "Search FAQs…"
      Accessible.name: "Search FAQs"
      leftPadding: 36
      rightPadding: clearButton.visible ? 40 : 12
      onTextChanged: screen.faq.query = text
      // On to the questions, top to bottom (past the clear button when it shows).
      Keys.onTabPressed: (event) => event.accepted = !clearButton.visible && rowTabs.first()
      Label {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: "🔍"
        font.pixelSize: Theme.fontBody
        opacity: 0.6
      }
      ToolButton {
        id: clearButton
        objectName: "clearButton"
        visible: screen.faq.searching
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "✕"
        Accessible.name: "Clear search"
        Keys.onTabPressed: (event) => event.accepted = rowTabs.first()
        font.pixelSize: Theme.fontBody
        onClicked: searchField.clear()
      }
    }

    RowTabOrder {
      id: rowTabs
      list: list
      stopsOf: (row) => row.item && row.kind === "item" ? [row.item.questionEntry] : []
      before: clearButton.visible ? clearButton : searchField // qmllint disable type
    }

    ListView {
      id: list
      objectName: "faqList"
      visible: screen.faq.count > 0
      Layout.fillWidth: true
      Layout.fillHeight: true
      clip: true
      model: screen.faq
      ScrollBar.vertical: ScrollBar {}
      delegate: Loader {
        id: row
        required property int index
        required property string kind
        required property string title
        required property string icon
        required property string question
        required property string answer
        required property bool expanded
        required property bool lastInSection
        width: ListView.view.width
        sourceComponent: kind === "header" ? headerComponent : tileComponent

        Component {
          id: headerComponent
          RowLayout {
            objectName: "sectionHeader"
            spacing: Theme.spacingMd
            Item { implicitWidth: 8 }
            Label {
              Layout.topMargin: Theme.spacingXl
              Layout.bottomMargin: Theme.spacingMd
              text: row.icon
              font.pixelSize: Theme.fontSubtitle
            }
            Label {
              Layout.fillWidth: true
              Layout.topMargin: Theme.spacingXl
              Layout.bottomMargin: Theme.spacingMd
              text: row.title
              color: screen.Material.primary
              font.pixelSize: Theme.fontSmall
              font.weight: Font.DemiBold
              font.letterSpacing: 0.8
            }
          }
        }

        Component {
          id: tileComponent
          Column {
            objectName: "faqTile"
            property alias questionEntry: questionEntry
            bottomPadding: row.lastInSection ? 8 : 0
            MenuEntry {
              id: questionEntry
              objectName: "faqQuestion"
              Keys.onTabPressed: (event) => event.accepted = rowTabs.move(row.index, questionEntry, true)
              Keys.onBacktabPressed: (event) => event.accepted = rowTabs.move(row.index, questionEntry, false)
              width: row.width
              onClicked: screen.faq.toggle(row.index)
              // The question without its search marks.
              Accessible.name: row.question.replace(/<[^>]*>/g, "").replace(/&amp;/g, "&").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, "\"")
              contentItem: RowLayout {
                Label {
                  Layout.fillWidth: true
                  text: row.question
                  textFormat: Text.RichText
                  wrapMode: Text.Wrap
                  font.pixelSize: Theme.fontLead
                  font.weight: Font.Medium
                }
                Label {
                  text: row.expanded ? "▴" : "▾"
                  opacity: 0.6
                }
              }
            }
            TextEdit {
              objectName: "faqAnswer"
              visible: row.expanded
              x: 16
              width: row.width - 32
              bottomPadding: Theme.spacingLg
              // Line height 1.6.
              text: "<div style=\"line-height:160%\">" + row.answer + "</div>"
              textFormat: TextEdit.RichText
              readOnly: true
              selectByMouse: true
              wrapMode: TextEdit.Wrap
              font.pixelSize: Theme.fontBody
              color: screen.textColor
              opacity: 0.75
            }
          }
        }
      }
      footer: Label {
        objectName: "stillStuck"
        visible: !screen.faq.searching
        width: ListView.view.width
        height: visible ? implicitHeight + 32 : 0
        topPadding: Theme.spacingXl
        horizontalAlignment: Text.AlignHCenter
        text: screen.model.stillStuckText
        font.pixelSize: Theme.fontNote
        opacity: 0.5
      }
    }

    ColumnLayout {
      objectName: "noResults"
      visible: screen.faq.count === 0
      Layout.fillWidth: true
      Layout.fillHeight: true
      Item { Layout.fillHeight: true }
      Label {
        Layout.alignment: Qt.AlignHCenter
        text: "🔍"
        font.pixelSize: Theme.fontDisplayLarge
        opacity: 0.4
      }
      Label {
        objectName: "noResultsText"
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: screen.width - 32
        text: screen.model.noResultsText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        opacity: 0.5
      }
      Item { Layout.fillHeight: true }
    }
  }
}
