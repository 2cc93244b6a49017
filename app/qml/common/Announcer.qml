// Says a line to a screen reader wherever the keys are: a notification
// node that shows for a moment and draws nothing. Readers drop an alert that
// is not where the focus is, but speak a notification as it shows.
import QtQuick

Item {
  id: announcer
  objectName: "announcer"
  width: 1
  height: 1
  visible: false
  Accessible.role: Accessible.Notification
  Accessible.name: ""

  function say(text) {
    visible = false
    Accessible.name = text
    visible = true
    shown.restart()
  }

  Timer {
    id: shown
    interval: 1500
    onTriggered: announcer.visible = false
  }
}
