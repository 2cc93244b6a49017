// One model tile: avatar, name and subtitle; opened, it shows the model's
// options, "Select Model" and, for image models, the image-variant line.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Column {
  id: tileView
  required property PickerTile tile
  required property ModelPicker picker
  objectName: "tile_" + tile.tileKey
  width: parent ? parent.width : 0

  ItemDelegate {
    id: header
    objectName: "tileHeader"
    width: parent.width
    topPadding: Theme.spacingMd
    bottomPadding: Theme.spacingMd
    leftPadding: Theme.spacingXl
    rightPadding: Theme.spacingXl
    // Named by the model, its subtitle said after it; Space, Return or
    // Enter open it (its options and "Select Model").
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tileView.tile.name
    // Open or closed first: the style has no state for it.
    Accessible.description: (tileView.tile.expanded ? "Expanded. " : "Collapsed. ") + tileView.tile.subtitle
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onClicked: tileView.tile.expanded = !tileView.tile.expanded

    contentItem: RowLayout {
      spacing: Theme.spacingLg
      Rectangle {
        objectName: "avatar"
        Layout.alignment: Qt.AlignVCenter
        width: 32
        height: 32
        radius: Theme.radiusXLarge
        color: tileView.tile.brandColor
        // A white brand colour needs an edge on a light page.
        border.width: color.hslLightness > 0.9 ? 1 : 0
        border.color: Material.dividerColor
        Label {
          anchors.centerIn: parent
          // The header says the name and subtitle once; its parts stay silent.
          Accessible.ignored: true
          text: tileView.tile.initial
          font.pixelSize: Theme.fontSmall
          font.bold: true
          color: parent.color.hslLightness > 0.65 ? Theme.onBrightFill : Theme.onPrimary
        }
      }
      ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingXxs
        Label {
          objectName: "tileName"
          Accessible.ignored: true
          Layout.fillWidth: true
          text: tileView.tile.name
          font.pixelSize: Theme.fontBody
          elide: Text.ElideRight
          maximumLineCount: 1
        }
        Label {
          objectName: "tileSubtitle"
          Accessible.ignored: true
          Layout.fillWidth: true
          text: tileView.tile.subtitle
          font.pixelSize: Theme.fontCaption
          color: Material.hintTextColor
          wrapMode: Text.WordWrap
          elide: Text.ElideRight
          maximumLineCount: tileView.tile.isFal && !tileView.tile.expanded ? 2 : 100
        }
      }
      Rectangle {
        Layout.alignment: Qt.AlignVCenter
        width: 24
        height: 24
        radius: Theme.radiusLarge
        color: Theme.subtleFill
        PickerChevron {
          anchors.centerIn: parent
          size: 12
          color: Material.foreground
          // Down when closed, up when open.
          rotation: tileView.tile.expanded ? 270 : 90
          Behavior on rotation { NumberAnimation { duration: 200 } }
        }
      }
    }
  }

  Item {
    visible: tileView.tile.expanded
    width: parent.width
    height: visible ? body.implicitHeight + 32 : 0

    ColumnLayout {
      id: body
      x: 16
      y: 16
      width: parent.width - 32
      spacing: Theme.spacingLg

      Loader {
        Layout.fillWidth: true
        active: tileView.tile.isVideo
        visible: active
        sourceComponent: VideoSettings { tile: tileView.tile }
      }
      Button {
        objectName: "selectModel"
        Layout.fillWidth: true
        text: "Select Model"
        font.capitalization: Font.MixedCase
        highlighted: true
        // A colour, not the palette's name: the dark theme would lighten it
        // under the white text.
        Material.accent: Theme.primary
        Accessible.name: "Select " + tileView.tile.name
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: tileView.tile.select()
      }
      ColumnLayout {
        visible: tileView.tile.showsVariantLine
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingMd
        spacing: Theme.spacingMd
        PickerDivider { Layout.fillWidth: true }
        Item {
          objectName: "variantLine"
          Layout.fillWidth: true
          implicitHeight: line.implicitHeight
          Row {
            id: line
            Label {
              objectName: "variantText"
              text: tileView.tile.variantLinePrefix
              font.pixelSize: Theme.fontCaption
              color: Material.hintTextColor
            }
            LinkText {
              objectName: "variantLink"
              text: "Control Image Edit Settings"
              font.pixelSize: Theme.fontCaption
              color: Theme.primary
              onActivated: tileView.picker.scrollToImageEditSettings()
            }
          }
          // The whole line takes a click, as the link does.
          MouseArea {
            anchors.fill: parent
            z: -1
            cursorShape: Qt.PointingHandCursor
            onClicked: tileView.picker.scrollToImageEditSettings()
          }
        }
      }
    }
  }
}
