// The settings page with the code step of the e-mail linking up, a refused
// code, and a failed launch-at-login change.
import QtQuick
import Orvel

SettingsScreen {
  property SettingsPreview preview: SettingsPreview { launchSetFails: true }
  model: preview.model
  Component.onCompleted: {
    model.launchAtLogin = true
    model.account.confirmedPermanent = true
    model.account.email = " someone.with.a.long.address@example.com "
    model.account.sendVerificationCode()
    model.account.code = "1234"
    model.account.verifyAndLinkEmail()
  }
  Connections {
    target: Theme
    function onChanged() { model.darkMode = Theme.darkMode }
  }
}
