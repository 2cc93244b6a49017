// One settings row: a label and a control at its end. With an action the
// whole row reacts to a tap and shows the hand pointer.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel

Item {
  id: row
  property string text
  property color textColor: Theme.onSurface
  property bool tappable: false
  default property alias trailing: end.data
  signal tapped()
  Layout.fillWidth: true
  implicitHeight: Math.max(48, end.implicitHeight + 8)
  // A row with an action is a button for the keyboard and a screen reader:
  // Tab reaches it, Return, Enter or Space presses it.
  activeFocusOnTab: row.tappable
  Accessible.role: row.tappable ? Accessible.Button : Accessible.StaticText
  Accessible.name: row.text
  Accessible.focusable: row.tappable
  Accessible.onPressAction: if (row.tappable) row.tapped()
  Keys.onPressed: (event) => {
    if (row.tappable && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space)) {
      event.accepted = true
      row.tapped()
    }
  }

  Rectangle { // the keyboard focus
    anchors.fill: parent
    visible: row.activeFocus
    color: "transparent"
    radius: Theme.radiusSmall
    border.width: 2
    border.color: Theme.focusRing
  }

  MouseArea {
    anchors.fill: parent
    enabled: row.tappable
    cursorShape: row.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
    onClicked: row.tapped()
  }
  Label {
    anchors.left: parent.left
    anchors.right: end.left
    anchors.rightMargin: Theme.spacingMd
    anchors.verticalCenter: parent.verticalCenter
    text: row.text
    color: row.textColor
    font.pixelSize: Theme.fontSubtitle
    elide: Text.ElideRight
  }
  Row {
    id: end
    // Room for a control's focus ring beside its neighbour (a value label).
    spacing: Theme.spacingMd
    anchors.right: parent.right
    anchors.verticalCenter: parent.verticalCenter
  }
}
