// The image-edit settings at the end of the open Image Generation category:
// edit strength and variants per generation of the Nano Banana record.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Column {
  id: section
  required property ModelPicker picker
  objectName: "imageEditSection"
  width: parent ? parent.width : 0

  PickerDivider {}

  ItemDelegate {
    objectName: "imageEditHeader"
    width: parent.width
    leftPadding: Theme.spacingXl
    onClicked: section.picker.toggleImageEdit()
    contentItem: RowLayout {
      spacing: Theme.spacingMd
      PickerChevron {
        color: Material.foreground
        rotation: section.picker.imageEditExpanded ? 90 : 0
        Behavior on rotation { NumberAnimation { duration: 200 } }
      }
      Label {
        text: "Control Image Edit Settings"
        font.bold: true
        font.pixelSize: Theme.fontBody
        Layout.fillWidth: true
      }
    }
  }

  Item {
    width: parent.width
    height: info.implicitHeight
    RowLayout {
      id: info
      x: 40
      width: parent.width - 56
      Label {
        text: "Images are edited using FLUX Kontext AI Model"
        font.pixelSize: Theme.fontCaption
        color: Material.hintTextColor
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
      }
      LinkText {
        objectName: "learnMore"
        text: section.picker.showEditStrengthInfo ? "Hide" : "Learn more"
        font.pixelSize: Theme.fontCaption
        color: Theme.primary
        touchMargin: Theme.spacingSm
        onActivated: section.picker.toggleEditStrengthInfo()
      }
    }
  }

  Item {
    width: parent.width
    height: explanation.visible ? explanation.implicitHeight + 8 : 0
    Label {
      id: explanation
      objectName: "editStrengthInfo"
      x: 40
      y: 8
      width: parent.width - 56
      visible: opacity > 0
      opacity: section.picker.showEditStrengthInfo ? 1 : 0
      Behavior on opacity { NumberAnimation { duration: 200 } }
      wrapMode: Text.WordWrap
      font.pixelSize: Theme.fontSmall
      color: Material.secondaryTextColor
      text: "Edit strength controls how boldly FLUX Kontext interprets your instruction:\n\n"
            + "• Subtle (1–4) — The image barely changes. Original texture and colors are preserved. Best for small fixes like \"soften the shadow\" or \"slightly warmer tones\".\n\n"
            + "• Balanced (5–7) — Your instruction is clearly applied while the image stays recognizable. The recommended range for most edits — color swaps, adding elements, mood shifts.\n\n"
            + "• Strong (8–10) — The AI prioritizes your words over the original image. Dramatic results, but fine details may not survive. Best for style overhauls like \"turn this into a watercolor painting\"."
    }
  }

  Item {
    width: parent.width
    height: block.visible ? block.implicitHeight + 12 : 0
    ColumnLayout {
      id: block
      objectName: "editSettingsBlock"
      x: 40
      y: 12
      width: parent.width - 56
      spacing: Theme.spacingXs
      visible: section.picker.hasEditModel && section.picker.imageEditExpanded
      opacity: visible ? 1 : 0
      Behavior on opacity { NumberAnimation { duration: 200 } }

      RowLayout {
        Layout.fillWidth: true
        Label {
          text: "Edit strength"
          Layout.fillWidth: true
        }
        Label {
          objectName: "editStrengthValue"
          text: section.picker.editStrengthText
          font.bold: true
        }
      }
      Slider {
        objectName: "editStrengthSlider"
        Layout.fillWidth: true
        from: 1
        to: 10
        stepSize: 0.5
        snapMode: Slider.SnapAlways
        value: section.picker.editStrength
        onMoved: section.picker.setEditStrength(value)
        onPressedChanged: if (!pressed) section.picker.releaseEditStrength(value)
        // Arrow keys move it too; a key's release ends that change.
        Keys.onReleased: event => {
          section.picker.releaseEditStrength(value)
          event.accepted = false
        }
      }
      RowLayout {
        Layout.fillWidth: true
        Label {
          text: "Subtle"
          font.pixelSize: Theme.fontCaption
          color: Material.hintTextColor
          Layout.fillWidth: true
        }
        Label {
          text: "Strong"
          font.pixelSize: Theme.fontCaption
          color: Material.hintTextColor
        }
      }
      Label {
        text: "Variants per generation"
        font.pixelSize: Theme.fontCaption
        color: Material.secondaryTextColor
        Layout.topMargin: Theme.spacingMd
      }
      ComboBox {
        id: variants
        objectName: "variantsBox"
        Accessible.name: "Variants per generation"
        Accessible.description: displayText
        Layout.fillWidth: true
        model: section.picker.variantLabels
        currentIndex: section.picker.variantsIndex
        onActivated: index => {
          section.picker.chooseVariants(index)
          currentIndex = Qt.binding(() => section.picker.variantsIndex)
        }
      }
      Label {
        text: "Applies to all image generation models"
        font.pixelSize: Theme.fontCaption
        color: Material.hintTextColor
      }
    }
  }

  Item { width: 1; height: 8 }
}
