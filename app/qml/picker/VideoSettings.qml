// The video options in a video model's tile: duration, resolution, aspect
// ratio and, where the model can make it, sound.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

ColumnLayout {
  id: settings
  required property PickerTile tile
  spacing: Theme.spacingSm

  PickerDivider { Layout.fillWidth: true }
  Label {
    text: "Video Settings"
    font.bold: true
    font.pixelSize: Theme.fontBody
    Layout.topMargin: Theme.spacingXs
  }

  // A labelled list; an activation restores the binding to the record.
  component Choice: ColumnLayout {
    id: choice
    property string label
    property string boxName
    property var choices: []
    property int selected: -1
    signal chosen(int index)
    Layout.fillWidth: true
    // Room for the box's focus ring under its label.
    spacing: Theme.spacingXs
    Label {
      objectName: choice.boxName + "Label"
      text: choice.label
      font.pixelSize: Theme.fontCaption
      color: Material.secondaryTextColor
    }
    ComboBox {
      id: combo
      objectName: choice.boxName
      // Named by its label, its choice said after it.
      Accessible.name: choice.label
      Accessible.description: displayText
      Layout.fillWidth: true
      model: choice.choices
      currentIndex: choice.selected
      onActivated: index => {
        choice.chosen(index)
        currentIndex = Qt.binding(() => choice.selected)
      }
    }
  }

  Choice {
    label: "Duration"
    boxName: "durationBox"
    choices: settings.tile.durationLabels
    selected: settings.tile.durationIndex
    onChosen: index => settings.tile.chooseDuration(index)
  }
  Choice {
    label: "Resolution"
    boxName: "resolutionBox"
    choices: settings.tile.resolutionLabels
    selected: settings.tile.resolutionIndex
    onChosen: index => settings.tile.chooseResolution(index)
  }
  Choice {
    label: "Aspect Ratio"
    boxName: "aspectRatioBox"
    choices: settings.tile.aspectRatioLabels
    selected: settings.tile.aspectRatioIndex
    onChosen: index => settings.tile.chooseAspectRatio(index)
  }

  PickerDivider {
    visible: settings.tile.showsAudio
    Layout.fillWidth: true
  }
  RowLayout {
    visible: settings.tile.showsAudio
    Layout.fillWidth: true
    Label {
      text: "Generate audio"
      Layout.fillWidth: true
    }
    Switch {
      objectName: "audioSwitch"
      Accessible.name: "Generate audio"
      checked: settings.tile.audio
      onToggled: settings.tile.setAudio(checked)
    }
  }
}
