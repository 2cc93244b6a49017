// Three dots that rise in turn while a reply has begun and no text has come.
// They stand in a line of the reply's own text (laid out, never drawn), so
// the bubble keeps its height when the first words take their place.
import QtQuick

Item {
  id: indicator
  // One empty line of the reply's rich text, in its style.
  required property string lineText
  required property real fontSize
  required property color dotColor

  objectName: "typingIndicator"
  implicitWidth: dots.width
  implicitHeight: line.height
  Accessible.role: Accessible.StaticText
  Accessible.name: "Writing a reply"

  TextEdit {
    id: line
    width: dots.width
    opacity: 0
    readOnly: true
    activeFocusOnPress: false
    textFormat: TextEdit.RichText
    text: indicator.lineText
    font.family: Qt.application.font.family // qmllint disable type
    font.pixelSize: indicator.fontSize
    Accessible.ignored: true
  }

  Row {
    id: dots
    // Centred on the line's first glyphs, not its paragraph gap below.
    y: Math.round((indicator.fontSize * 1.35 - height) / 2)
    spacing: Math.round(indicator.fontSize * 0.3)
    Repeater {
      model: 3
      delegate: Rectangle {
        id: dot
        objectName: "typingDot"
        required property int index
        width: Math.round(indicator.fontSize * 0.45)
        height: width
        radius: width / 2
        color: indicator.dotColor
        // Dim until its turn comes, then up and down again.
        SequentialAnimation on opacity {
          running: indicator.visible
          loops: Animation.Infinite
          NumberAnimation { from: 0.35; to: 0.35; duration: dot.index * 160 }
          NumberAnimation { to: 1; duration: 280; easing.type: Easing.OutQuad }
          NumberAnimation { to: 0.35; duration: 280; easing.type: Easing.InQuad }
          PauseAnimation { duration: (2 - dot.index) * 160 + 240 }
        }
      }
    }
  }
}
