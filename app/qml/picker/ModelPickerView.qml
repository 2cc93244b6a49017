// The model picker's content: a progress indicator while the remembered
// flags load, then the drag handle, the title row and the category list.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Item {
  id: view
  required property ModelPicker picker
  objectName: "modelPickerView"

  signal closeRequested()

  // Once the list shows, the keys start on its first header; Up and Down
  // move through the headers, tiles and options as Tab and Shift+Tab do
  // (a control that takes arrows itself, such as a slider, keeps them),
  // and the one with the keys is kept in sight.
  readonly property bool ready: !picker.isLoading
  onReadyChanged: if (ready) Qt.callLater(view.focusStart) // qmllint disable type
  Component.onCompleted: if (ready) Qt.callLater(view.focusStart) // qmllint disable type
  function focusStart() {
    const first = view.firstHeader(sections)
    if (first)
      first.forceActiveFocus(Qt.TabFocusReason)
  }
  function firstHeader(item) {
    for (let i = 0; i < item.children.length; ++i) {
      const child = item.children[i]
      if (String(child.objectName).startsWith("categoryHeader_") && child.visible)
        return child
      const found = view.firstHeader(child)
      if (found)
        return found
    }
    return null
  }
  Keys.onPressed: (event) => {
    if (event.key !== Qt.Key_Down && event.key !== Qt.Key_Up)
      return
    const window = view.Window.window
    const from = window ? window.activeFocusItem : null
    if (!from)
      return
    const next = from.nextItemInFocusChain(event.key === Qt.Key_Down)
    if (next && next !== from) {
      next.forceActiveFocus(event.key === Qt.Key_Down ? Qt.TabFocusReason : Qt.BacktabFocusReason)
      event.accepted = true
    }
  }
  FocusScroller { flickable: list; margin: Theme.spacingMd }

  // Scrolls the image-edit section to 5% below the top of the list, once
  // the frame after it opened has laid it out.
  function scrollToImageEditSettings() {
    const target = findSection(list.contentItem)
    if (!target || !target.visible)
      return
    const y = target.mapToItem(list.contentItem, 0, 0).y - list.height * 0.05
    const maxY = Math.max(0, list.contentHeight - list.height)
    scroll.to = Math.max(0, Math.min(y, maxY))
    scroll.restart()
  }

  function findSection(item) {
    if (item.objectName === "imageEditSection")
      return item
    for (let i = 0; i < item.children.length; ++i) {
      const found = findSection(item.children[i])
      if (found)
        return found
    }
    return null
  }

  Connections {
    target: view.picker
    function onCloseRequested() { view.closeRequested() }
    function onScrollToImageEditRequested() { afterFrame.restart() }
  }
  Timer {
    id: afterFrame
    interval: 16
    onTriggered: view.scrollToImageEditSettings()
  }

  BusyIndicator {
    objectName: "loadingIndicator"
    anchors.centerIn: parent
    visible: view.picker.isLoading
    running: visible
  }

  ColumnLayout {
    anchors.fill: parent
    visible: !view.picker.isLoading
    spacing: 0

    Rectangle {
      Layout.alignment: Qt.AlignHCenter
      Layout.topMargin: 10
      width: 40
      height: 4
      radius: 2
      color: Theme.handle
    }
    RowLayout {
      Layout.fillWidth: true
      Layout.leftMargin: Theme.spacingXl
      Layout.rightMargin: Theme.spacingMd
      Layout.topMargin: Theme.spacingXs
      Label {
        objectName: "pickerTitle"
        text: "Select AI Model"
        font.pixelSize: Theme.fontTitle
        font.bold: true
        Layout.fillWidth: true
      }
      ToolButton {
        objectName: "closeButton"
        text: "✕"
        Accessible.name: "Close"
        font.pixelSize: Theme.fontSubtitle
        ToolTip.visible: hovered
        ToolTip.text: "Close"
        onClicked: view.closeRequested()
      }
    }
    PickerDivider { Layout.fillWidth: true }

    Flickable {
      id: list
      objectName: "pickerList"
      Layout.fillWidth: true
      Layout.fillHeight: true
      clip: true
      contentWidth: width
      contentHeight: sections.height
      boundsBehavior: Flickable.StopAtBounds
      ScrollBar.vertical: ScrollBar {}

      NumberAnimation {
        id: scroll
        target: list
        property: "contentY"
        duration: 300
        easing.type: Easing.InOutQuad
      }

      Column {
        id: sections
        width: list.width
        topPadding: Theme.spacingXs
        Repeater {
          model: view.picker.categories // qmllint disable type
          PickerCategorySection {
            required property var modelData
            category: modelData
            picker: view.picker
          }
        }
      }
    }
  }
}
