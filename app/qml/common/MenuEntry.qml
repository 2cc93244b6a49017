// An entry of a sheet, a drawer or a list that the keyboard reaches: Tab
// stops on it (a plain ItemDelegate takes no focus), and Space, Return or
// Enter press it.
import QtQuick
import QtQuick.Controls

ItemDelegate {
  focusPolicy: Qt.StrongFocus
  Keys.onReturnPressed: clicked()
  Keys.onEnterPressed: clicked()
}
