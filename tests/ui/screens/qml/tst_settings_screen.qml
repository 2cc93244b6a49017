import QtQuick
import QtQuick.Controls
import QtTest
import Orvel

TestCase {
  id: testCase
  name: "SettingsScreen"
  when: windowShown
  visible: true
  width: 800
  height: 1400

  Component {
    id: fixture
    SettingsScreen {
      width: 800
      height: 1400
      property SettingsPreview preview: SettingsPreview {}
      model: preview.model
    }
  }

  function makeScreen() {
    const screen = createTemporaryObject(fixture, testCase)
    waitForRendering(screen)
    return screen
  }

  function test_darkModeTurnsThePageAtOnce() {
    const screen = makeScreen()
    verify(!screen.dark)
    mouseClick(findChild(screen, "darkModeSwitch"))
    tryCompare(screen, "dark", true)
    compare(screen.preview.handedBack, 1)
  }

  function test_aFailedLaunchChangeTurnsTheSwitchBack() {
    const screen = makeScreen()
    screen.preview.launchSetFails = true
    const toggle = findChild(screen, "launchSwitch")
    mouseClick(toggle)
    tryCompare(toggle, "checked", false)
    compare(findChild(screen, "launchError").text, "Failed to update. Check Xcode setup.")
  }

  function test_httpTermsAreRefused() {
    const screen = makeScreen()
    mouseClick(findChild(screen, "termsRow"))
    tryCompare(screen.model.notices, "visible", true)
    compare(screen.model.notices.text, "Could not open link.")
    compare(screen.preview.calls, [])
  }

  function test_deletingEverythingEndsOnOnboarding() {
    const screen = makeScreen()
    mouseClick(findChild(screen, "deleteRow"))
    const dialog = screen.alerts.dialog
    tryCompare(dialog, "opened", true)
    compare(dialog.title, "Delete Account")
    mouseClick(findChild(dialog, "dialogAccept"))
    tryCompare(screen.preview, "deletedCount", 1)
    compare(screen.preview.calls,
            ["deleteServerData", "resetForAccountDeletion", "clearAll", "deleteAccount", "signInAnonymously"])
  }

  function test_aServerFailureCanBeAborted() {
    const screen = makeScreen()
    screen.preview.serverDeleteFails = true
    mouseClick(findChild(screen, "deleteRow"))
    const dialog = screen.alerts.dialog
    tryCompare(dialog, "opened", true)
    mouseClick(findChild(dialog, "dialogAccept"))
    tryCompare(dialog, "title", "Server Deletion Failed")
    tryCompare(dialog, "opened", true)
    mouseClick(findChild(dialog, "dialogCancel"))
    tryCompare(dialog, "visible", false)
    compare(screen.preview.calls, ["deleteServerData"])
    compare(screen.preview.deletedCount, 0)
    verify(!screen.model.account.busy)
  }

  // The e-mail linked from the keyboard alone: the keys go to the code field
  // once the code is sent, Return there verifies, and after the alert's OK
  // the keys are on the linked card.
  function test_linkingTheEmailByKeyboard() {
    const screen = makeScreen()
    screen.model.account.email = "user@example.com"
    screen.model.account.confirmedPermanent = true
    const send = findChild(screen, "sendCodeButton")
    send.forceActiveFocus()
    keyClick(Qt.Key_Space)
    const code = findChild(screen, "codeField")
    tryVerify(() => code.visible && code.activeFocus, 5000, "the keys go to the code field")
    for (let i = 1; i <= 8; ++i)
      keyClick(Qt.Key_0 + i % 10)
    compare(code.text, "12345678")
    keyClick(Qt.Key_Return)
    tryVerify(() => screen.preview.calls.some(c => c.startsWith("verifyAndLinkEmail")), 5000, "Return verifies")
    const dialog = screen.alerts.dialog
    tryCompare(dialog, "opened", true)
    compare(dialog.title, "Email Linked")
    keyClick(Qt.Key_Return)
    tryCompare(dialog, "visible", false)
    const card = findChild(screen, "emailLinkCard")
    tryVerify(() => card.activeFocus, 5000, "the keys are on the linked card")
  }
}
