// A titled group of settings rows.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel

ColumnLayout {
  id: section
  property string title
  property color textColor: Theme.onSurface
  default property alias rows: body.data
  spacing: Theme.spacingXs
  Label {
    Layout.topMargin: Theme.spacingXxl
    Layout.bottomMargin: Theme.spacingXs
    text: section.title
    color: section.textColor
    font.pixelSize: Theme.fontTitle
    font.bold: true
  }
  ColumnLayout {
    id: body
    Layout.fillWidth: true
    spacing: 0
  }
}
