// The settings page scrolled to its account part, with a linked address and
// the deletion's first dialog up.
import QtQuick
import QtQuick.Controls
import Orvel

SettingsScreen {
  id: screen
  property SettingsPreview preview: SettingsPreview { linked: true }
  model: preview.model
  Transition { id: instant }
  Component.onCompleted: {
    alerts.dialog.enter = instant
    model.account.deleteAccount()
  }
  // The tool turns the theme dark after loading: follow it.
  Connections {
    target: Theme
    function onChanged() { model.darkMode = Theme.darkMode }
  }
}
