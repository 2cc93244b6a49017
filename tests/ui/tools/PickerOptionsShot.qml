// The model picker sheet with the Image Generation category, the Nano Banana
// and Veo 3 tiles and the image-edit settings open, for screenshots.
import QtQuick

PickerSheetShot {
  openOptions: true
}
