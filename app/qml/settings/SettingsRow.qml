// One settings row: a label and a control at its end. With an action the
// whole row reacts to a tap and shows the hand pointer.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
  id: row
  property string text
  property color textColor: "black"
  property bool tappable: false
  default property alias trailing: end.data
  signal tapped()
  Layout.fillWidth: true
  implicitHeight: Math.max(48, end.implicitHeight + 8)

  MouseArea {
    anchors.fill: parent
    enabled: row.tappable
    cursorShape: row.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
    onClicked: row.tapped()
  }
  Label {
    anchors.left: parent.left
    anchors.right: end.left
    anchors.rightMargin: 8
    anchors.verticalCenter: parent.verticalCenter
    text: row.text
    color: row.textColor
    font.pixelSize: 16
    elide: Text.ElideRight
  }
  Row {
    id: end
    anchors.right: parent.right
    anchors.verticalCenter: parent.verticalCenter
  }
}
