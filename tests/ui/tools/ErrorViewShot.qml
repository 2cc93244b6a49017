// The error view, for screenshots:
//   tests/ui/tools/screenshot [--dark] --qml tests/ui/tools/ErrorViewShot.qml OUT.png
import QtQuick
import Orvel

ErrorView {
  model: ErrorViewModel { reported: true }

  // The view itself is still; the tool waits for a few frames.
  Rectangle {
    width: 1
    height: 1
    opacity: 0.01
    RotationAnimation on rotation { from: 0; to: 360; loops: Animation.Infinite; duration: 1000 }
  }
}
