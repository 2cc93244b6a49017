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
  // The whole accessible tree, as the bridge hands it to a screen reader:
  // no node that a reader announces by name without a readable name of its
  // own (an unnamed page tab, a dialog read as a summary of its rows, a
  // tile read by its subtitle), and every message says who wrote it and
  // what it says.
  function verifyTree(anyItem, where) {
    waitForRendering(anyItem)
    compare(Accessibility.treeProblems(anyItem), [], where + ": what a reader would stumble on")
  }

  function test_theTreeHasNothingUnreadable() {
    const screen = createTemporaryObject(homeComponent, testCase)
    verifyTree(screen, "home")
    const messages = Accessibility.messageNames(screen)
    verify(messages.length >= 2, "the messages are in the tree: " + messages)
    verify(messages.some((m) => m.startsWith("You: ")), "the user's messages: " + messages)
    verify(messages.some((m) => !m.startsWith("You: ")), "the replies: " + messages)
    const copy = findChild(screen, "copyReply")
    verify(Accessibility.name(copy).startsWith("Copy reply: "), "Copy says which reply: " + Accessibility.name(copy))
    compare(Accessibility.name(screen), "Chat")
    openAndWait(screen.drawer)
    verifyTree(screen, "drawer")
    screen.drawer.close()
    tryCompare(screen.drawer, "visible", false)
    const options = findChild(screen, "optionsSheet")
    options.show(screen.state.idOf("Weekend trip to the mountains"))
    tryCompare(options, "opened", true)
    verifyTree(screen, "options sheet")
    options.close()
    tryCompare(options, "visible", false)
    screen.destroy()

    const settings = createTemporaryObject(settingsComponent, testCase)
    verifyTree(settings, "settings")
    compare(Accessibility.name(settings), "Settings")
    settings.preview.linked = true
    const card = findChild(settings, "emailLinkCard")
    tryVerify(() => card.activeFocusOnTab, 2000, "Tab reaches the linked e-mail card")
    verify(Accessibility.name(card).startsWith("Email Linked: "), Accessibility.name(card))
    verifyTree(settings, "settings, e-mail linked")
    settings.destroy()

    const help = createTemporaryObject(helpComponent, testCase)
    verifyTree(help, "help")
    help.destroy()

    const onboarding = createTemporaryObject(onboardingComponent, testCase)
    verifyTree(onboarding, "onboarding")
    onboarding.destroy()

    const picker = createTemporaryObject(pickerComponent, testCase)
    openAndWait(picker.sheet)
    tryCompare(picker.preview.launcher.picker, "isLoading", false)
    verifyTree(picker, "model picker")
    const tile = findChild(picker.sheet.contentItem, "tileHeader")
    verify(tile)
    const tileName = findChild(tile, "tileName").text
    compare(Accessibility.name(tile), tileName, "a tile is read by its model's name")
  }
  // Return presses the page's button (Next, then Get Started); the consent
  // step starts on "No Thanks".
  function test_onboardingReturnPressesTheDefaultButton() {
    const onboarding = createTemporaryObject(onboardingComponent, testCase)
    waitForRendering(onboarding)
    const next = findChild(onboarding, "nextButton")
    tryVerify(() => next.activeFocus, 2000, "the button has the keys")
    for (let page = 1; page < onboarding.model.pageCount; ++page) {
      keyClick(Qt.Key_Return)
      tryCompare(onboarding.model, "currentPage", page)
    }
    keyClick(Qt.Key_Return)
    tryCompare(onboarding.model, "showConsent", true)
    tryVerify(() => findChild(onboarding, "declineButton").activeFocus, 2000, "\"No Thanks\" has the keys")
  }

  // Tab through Settings keeps the row with the keys in sight, also rows
  // below the fold; an alert that deletes starts on Cancel.
  function test_settingsTabKeepsTheFocusInSightAndAlertsStartOnCancel() {
    const settings = createTemporaryObject(settingsComponent, testCase)
    settings.height = 400
    waitForRendering(settings)
    const scroll = findChild(settings, "settingsScroll")
    findChild(settings, "backButton").forceActiveFocus()
    let reachedBelowTheFold = false
    for (let i = 0; i < 16; ++i) {
      keyClick(Qt.Key_Tab)
      const item = testCase.Window.window.activeFocusItem
      if (item.objectName === "backButton")
        break
      const r = item.mapToItem(scroll, 0, 0)
      verify(r.y >= -1 && r.y + item.height <= scroll.height + 1,
             item.objectName + " at " + r.y + " is out of sight (view " + scroll.height + ")")
      if (item.mapToItem(scroll.contentItem.contentItem, 0, 0).y > 400)
        reachedBelowTheFold = true
    }
    verify(reachedBelowTheFold, "Tab reached rows below the fold")

    settings.model.account.deleteAccount()
    const dialog = settings.alerts.dialog
    tryCompare(dialog, "opened", true)
    tryVerify(() => findChild(dialog, "dialogCancel").activeFocus, 2000, "Cancel has the keys")
    keyClick(Qt.Key_Return)
    tryCompare(dialog, "visible", false)
    compare(settings.preview.deletedCount, 0, "Return did not delete")
  }
}
