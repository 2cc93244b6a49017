// An underlined text that acts as a link: a click, or Return, Enter or
// Space once Tab has reached it, emits activated(); a screen reader sees a
// link named by its text (or by `Accessible.name`). A plain Text, not a
// Label: a control would make itself static text to a reader.
import QtQuick
import Orvel

Text {
  id: link
  signal activated()
  // How far the clickable area reaches beyond the text.
  property real touchMargin: 0

  font.underline: true
  font.pixelSize: Theme.fontBody
  activeFocusOnTab: true
  Accessible.role: Accessible.Link
  Accessible.name: text
  Accessible.focusable: true
  Accessible.onPressAction: link.activated()
  Keys.onPressed: (event) => {
    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
      event.accepted = true
      link.activated()
    }
  }

  Rectangle { // the keyboard focus
    anchors.fill: parent
    anchors.margins: -3
    visible: link.activeFocus
    color: "transparent"
    radius: 3
    border.width: 2
    border.color: Theme.focusRing
  }
  MouseArea {
    anchors.fill: parent
    anchors.margins: -link.touchMargin
    cursorShape: Qt.PointingHandCursor
    onClicked: link.activated()
  }
}
