// A category: a full-width header that opens and closes it, then its tiles
// (text, image) or video tiers, and for images the image-edit settings.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Column {
  id: categoryView
  required property PickerCategory category
  required property ModelPicker picker
  objectName: "category_" + category.categoryName
  width: parent ? parent.width : 0

  ItemDelegate {
    objectName: "categoryHeader_" + categoryView.category.categoryName
    width: parent.width
    leftPadding: Theme.spacingXl
    rightPadding: Theme.spacingXl
    // Tab and the arrow keys reach it; Space, Return or Enter open or close it.
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: categoryView.category.label + (categoryView.category.isVideo ? ", " + categoryView.picker.falAttribution + ", supports image-to-video" : "")
    Accessible.description: categoryView.category.expanded ? "expanded" : "collapsed"
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onClicked: categoryView.category.toggle()
    contentItem: RowLayout {
      spacing: Theme.spacingMd
      PickerChevron {
        color: Material.foreground
        rotation: categoryView.category.expanded ? 90 : 0
        Behavior on rotation { NumberAnimation { duration: 200 } }
      }
      Label {
        text: categoryView.category.label
        font.pixelSize: Theme.fontLead
        font.bold: true
      }
      Label {
        visible: categoryView.category.isVideo
        text: categoryView.picker.falAttribution
        font.pixelSize: Theme.fontCaption
        color: Material.hintTextColor
      }
      Rectangle {
        visible: categoryView.category.isVideo
        radius: Theme.radiusSmall
        color: Theme.infoContainer
        implicitWidth: badge.implicitWidth + 12
        implicitHeight: badge.implicitHeight + 4
        Label {
          id: badge
          anchors.centerIn: parent
          text: "Supports image-to-video"
          font.pixelSize: Theme.fontMicro
          color: Theme.onInfoContainer
        }
      }
      Item { Layout.fillWidth: true }
    }
  }

  Column {
    visible: categoryView.category.expanded
    width: parent.width
    Repeater {
      model: categoryView.category.tiles // qmllint disable type
      PickerTileView {
        required property var modelData
        tile: modelData
        picker: categoryView.picker
      }
    }
    Repeater {
      model: categoryView.category.tiers // qmllint disable type
      PickerTierSection {
        required property var modelData
        tier: modelData
        picker: categoryView.picker
      }
    }
    Loader {
      width: parent.width
      active: categoryView.category.isImage
      visible: active
      sourceComponent: ImageEditSection { picker: categoryView.picker }
    }
    Item { width: 1; height: 8 }
  }
}
