// An entry of a sheet, a drawer or a list that the keyboard reaches: Tab
// stops on it (a plain ItemDelegate takes no focus), and Space, Return or
// Enter press it. A click leaves the keyboard where it was (the search
// field the user types in).
import QtQuick
import QtQuick.Controls

ItemDelegate {
  focusPolicy: Qt.TabFocus
  Keys.onReturnPressed: clicked()
  Keys.onEnterPressed: clicked()
}
