// A titled group of settings rows.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
  id: section
  property string title
  property color textColor: "black"
  default property alias rows: body.data
  spacing: 4
  Label {
    Layout.topMargin: 20
    Layout.bottomMargin: 4
    text: section.title
    color: section.textColor
    font.pixelSize: 20
    font.bold: true
  }
  ColumnLayout {
    id: body
    Layout.fillWidth: true
    spacing: 0
  }
}
