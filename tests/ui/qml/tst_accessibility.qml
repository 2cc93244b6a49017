import QtQuick
import QtQuick.Controls
import QtTest
import Orvel
import OrvelTest

// Every control that Tab can reach, on every screen and in every sheet and
// dialog, gives a screen reader a name it can say and a role: read through
// the accessible interfaces Qt hands to the platform's bridge.
TestCase {
  id: testCase
  name: "Accessibility"
  when: windowShown
  visible: true
  width: 900
  height: 800

  Component {
    id: homeComponent
    HomeScreen {
      width: 900
      height: 800
      property SampleHomeState state: SampleHomeState {}
      model: state.model
    }
  }
  Component {
    id: settingsComponent
    SettingsScreen {
      width: 900
      height: 800
      property SettingsPreview preview: SettingsPreview {}
      model: preview.model
    }
  }
  Component {
    id: helpComponent
    FaqScreen {
      width: 900
      height: 800
      model: HelpScreenModel {}
    }
  }
  Component {
    id: onboardingComponent
    OnboardingScreen {
      width: 900
      height: 800
      property OnboardingPreview preview: OnboardingPreview {}
      model: preview.model
    }
  }
  Component {
    id: pickerComponent
    Item {
      property alias sheet: pickerSheet
      property alias preview: pickerPreview
      width: 900
      height: 800
      ModelPickerSheet {
        id: pickerSheet
        launcher: pickerPreview.launcher
      }
      PickerPreview {
        id: pickerPreview
      }
    }
  }

  function cleanup() { Theme.darkMode = false }

  SignalSpy { id: closeSpy; signalName: "closeRequested" }

  // Actions that took the mouse, from the keyboard: the legal rows (Tab,
  // then Return), and Escape out of Settings and Help.
  function test_settingsAndHelpFromTheKeyboard() {
    const settings = createTemporaryObject(settingsComponent, testCase)
    waitForRendering(settings)
    const privacy = findChild(settings, "privacyRow")
    verify(privacy.activeFocusOnTab, "Tab reaches the Privacy row")
    privacy.forceActiveFocus()
    keyClick(Qt.Key_Return)
    verify(settings.preview.calls.some((c) => c.startsWith("open ")), "Return opened the policy: " + settings.preview.calls)
    closeSpy.target = settings.model
    closeSpy.clear()
    keyClick(Qt.Key_Escape)
    compare(closeSpy.count, 1, "Escape leaves Settings")
    settings.destroy()

    const help = createTemporaryObject(helpComponent, testCase)
    waitForRendering(help)
    help.searchField.forceActiveFocus()
    closeSpy.target = help.model
    closeSpy.clear()
    keyClick(Qt.Key_Escape)
    compare(closeSpy.count, 1, "Escape leaves Help")
  }

  // The page and whatever shows in the window's overlay (sheets, dialogs).
  function verifyAllNamed(root, where) {
    waitForRendering(root)
    const missing = Accessibility.unnamedControls(root).concat(Accessibility.unnamedControls(testCase.Overlay.overlay))
    compare(missing, [], where + ": controls without a usable accessible name")
  }

  function openAndWait(popup) {
    popup.open()
    tryCompare(popup, "opened", true)
  }

  function test_homeAndItsSheetsAndDialogs() {
    const screen = createTemporaryObject(homeComponent, testCase)
    verify(screen)
    verifyAllNamed(screen, "home")
    // What the issue heard: the icon buttons by their glyphs.
    compare(Accessibility.name(findChild(screen, "drawerButton")), "Open conversations")
    compare(Accessibility.name(findChild(screen, "newConversationButton")), "New conversation")
    compare(Accessibility.name(findChild(screen, "attachButton")), "Attach")
    compare(Accessibility.name(findChild(screen, "actionButton")), "Send")
    screen.state.loading = true
    tryCompare(findChild(screen, "actionButton"), "text", "■")
    compare(Accessibility.name(findChild(screen, "actionButton")), "Stop")
    screen.state.loading = false

    openAndWait(screen.drawer)
    verifyAllNamed(screen, "drawer")
    screen.drawer.close()
    tryCompare(screen.drawer, "visible", false)

    const options = findChild(screen, "optionsSheet")
    options.show(screen.state.idOf("Weekend trip to the mountains"))
    tryCompare(options, "opened", true)
    verifyAllNamed(screen, "options sheet")
    options.close()
    tryCompare(options, "visible", false)

    const feedback = findChild(screen, "feedbackSheet")
    openAndWait(feedback)
    verifyAllNamed(screen, "feedback sheet")
    feedback.close()
    tryCompare(feedback, "visible", false)

    screen.confirmDelete(screen.state.idOf("Weekend trip to the mountains"))
    tryCompare(screen.deleteDialog, "opened", true)
    verifyAllNamed(screen, "delete dialog")
    screen.deleteDialog.close()
    tryCompare(screen.deleteDialog, "visible", false)
  }

  function test_settingsHelpOnboardingAndPicker() {
    const settings = createTemporaryObject(settingsComponent, testCase)
    verifyAllNamed(settings, "settings")
    compare(Accessibility.name(findChild(settings, "darkModeSwitch")), "Dark Mode")
    compare(Accessibility.role(findChild(settings, "privacyRow")), 0x2B, "the Privacy row is a button")
    settings.destroy()

    const help = createTemporaryObject(helpComponent, testCase)
    verifyAllNamed(help, "help")
    help.destroy()

    const onboarding = createTemporaryObject(onboardingComponent, testCase)
    verifyAllNamed(onboarding, "onboarding")
    for (let page = 0; page < 10 && !onboarding.model.showConsent; ++page)
      onboarding.model.next()
    tryVerify(() => findChild(onboarding, "privacyLink").visible)
    verifyAllNamed(onboarding, "consent step")
    compare(Accessibility.role(findChild(onboarding, "privacyLink")), 0x1E, "the privacy link is a link")
    onboarding.destroy()

    const picker = createTemporaryObject(pickerComponent, testCase)
    openAndWait(picker.sheet)
    tryCompare(picker.preview.launcher.picker, "isLoading", false)
    verifyAllNamed(picker, "model picker")
  }
}
