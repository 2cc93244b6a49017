// The window's notice bar, over the bottom of the window. It shows the
// notice model's current notice; dialogs come and go above it.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Rectangle {
  id: bar
  required property NoticeBarModel notices
  // Its action button was pressed (the keys go back to the message field).
  signal actionTriggered()
  objectName: "noticeBar"
  visible: notices.visible
  color: notices.kind === "error" ? Theme.error
       : notices.kind === "warning" ? Theme.warning
       : notices.kind === "success" ? Theme.success
       : Theme.notice
  radius: Theme.radiusSmall
  height: row.implicitHeight + 20
  z: 1000
  Accessible.role: Accessible.AlertMessage
  Accessible.name: notices.text
  // Each notice is also said to a reader wherever the keys are.
  readonly property string spoken: visible ? notices.text : ""
  onSpokenChanged: if (spoken.length > 0) announcer.say(spoken)
  Announcer { id: announcer }

  Row {
    id: row
    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: Theme.spacingXl; rightMargin: Theme.spacingMd }
    spacing: Theme.spacingMd
    Label {
      objectName: "noticeText"
      width: row.width - (action.visible ? action.width + row.spacing : 0)
      anchors.verticalCenter: parent.verticalCenter
      text: bar.notices.text
      color: Theme.onNotice
      wrapMode: Text.Wrap
    }
    Button {
      id: action
      objectName: "noticeAction"
      visible: bar.notices.actionText.length > 0
      text: bar.notices.actionText
      flat: true
      Material.foreground: Theme.onNotice
      // A click leaves the keys where they were.
      focusPolicy: Qt.TabFocus
      onClicked: {
        bar.notices.triggerAction()
        bar.actionTriggered()
      }
    }
  }
  MouseArea {
    anchors.fill: parent
    z: -1
    onClicked: bar.notices.dismiss()
  }
}
