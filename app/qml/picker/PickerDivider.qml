// A thin line across the width of its parent.
import QtQuick
import QtQuick.Controls.Material

Rectangle {
  width: parent ? parent.width : 0
  height: 1
  color: Material.dividerColor
}
