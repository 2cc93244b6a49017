// A chevron pointing right, drawn with two strokes; turn it with rotation.
import QtQuick
import Orvel

Item {
  id: chevron
  property color color: Theme.mutedText
  property real size: 12
  property real stroke: 2
  width: size
  height: size

  Repeater {
    model: [45, -45]
    Rectangle {
      required property var modelData
      width: chevron.size * 0.55
      height: chevron.stroke
      radius: height / 2
      color: chevron.color
      antialiasing: true
      x: chevron.size * 0.3
      y: chevron.size / 2 - height / 2 + (modelData > 0 ? -1 : 1) * chevron.size * 0.19
      rotation: modelData
    }
  }
}
