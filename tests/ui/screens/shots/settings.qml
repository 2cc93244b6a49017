// The settings page over the preview's fakes.
import QtQuick
import Orvel

SettingsScreen {
  property SettingsPreview preview: SettingsPreview {}
  model: preview.model
  // The tool turns the theme dark after loading: follow it.
  Connections {
    target: Theme
    function onChanged() { model.darkMode = Theme.darkMode }
  }
}
