// A centred modal dialog with a title, a text and up to two actions; the
// second is the main one (red when destructive). The default button has the
// keyboard when the dialog opens, so Return presses it: the main one, or
// Cancel where the dialog says so (always when it is destructive: Return
// never deletes). Escape or a tap outside closes it without an action.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

ThemedDialog {
  id: dialog
  property string text
  property string cancelText: "Cancel"
  property string acceptText: "OK"
  property bool destructive: false
  property bool cancelIsDefault: destructive
  signal chosen()

  contentWidth: 320
  initialFocus: cancelIsDefault && cancelButton.visible ? cancelButton : acceptButton

  Label {
    objectName: "dialogText"
    width: dialog.contentWidth
    text: dialog.text
    wrapMode: Text.Wrap
  }
  footer: Item {
    implicitHeight: buttons.implicitHeight + 16
    Row {
      id: buttons
      anchors.right: parent.right
      anchors.rightMargin: Theme.spacingMd
      anchors.verticalCenter: parent.verticalCenter
      spacing: Theme.spacingXs
      DialogButton {
        id: cancelButton
        objectName: "dialogCancel"
        visible: dialog.cancelText.length > 0
        text: dialog.cancelText
        onClicked: dialog.reject()
      }
      DialogButton {
        id: acceptButton
        objectName: "dialogAccept"
        text: dialog.acceptText
        Material.foreground: dialog.destructive ? Theme.error : dialog.Material.accent
        onClicked: dialog.accept()
      }
    }
  }
  onAccepted: dialog.chosen()
}
