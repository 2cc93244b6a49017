// A flat text button of a dialog's footer: Return and Enter press it too
// when it has the keyboard, as Space does.
import QtQuick
import QtQuick.Controls

Button {
  flat: true
  Accessible.name: text
  Keys.onReturnPressed: clicked()
  Keys.onEnterPressed: clicked()
}
