// A video tier: an indented header that opens and closes it, then its tiles.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Column {
  id: tierView
  required property PickerTier tier
  required property ModelPicker picker
  objectName: "tier_" + tier.tierName
  width: parent ? parent.width : 0

  ItemDelegate {
    objectName: "tierHeader_" + tierView.tier.tierName
    width: parent.width
    leftPadding: Theme.spacingXxxl
    topPadding: Theme.spacingSm
    bottomPadding: Theme.spacingSm
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tierView.tier.label
    Accessible.description: tierView.tier.expanded ? "expanded" : "collapsed"
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onClicked: tierView.tier.toggle()
    contentItem: RowLayout {
      spacing: Theme.spacingSm
      PickerChevron {
        size: 10
        stroke: 1.5
        color: Theme.primary
        rotation: tierView.tier.expanded ? 90 : 0
        Behavior on rotation { NumberAnimation { duration: 200 } }
      }
      Label {
        text: tierView.tier.label
        font.pixelSize: Theme.fontCaption
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        color: Theme.primary
        Layout.fillWidth: true
      }
    }
  }

  Column {
    visible: tierView.tier.expanded
    width: parent.width
    Repeater {
      model: tierView.tier.tiles // qmllint disable type
      PickerTileView {
        required property var modelData
        tile: modelData
        picker: tierView.picker
      }
    }
  }
}
