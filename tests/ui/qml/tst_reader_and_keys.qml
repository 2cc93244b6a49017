import QtQuick
import QtQuick.Controls
import QtTest
import Orvel
import OrvelTest

// What a screen reader and the keyboard meet, read through the accessible
// interfaces Qt hands to the platform's bridge: the way back from Settings
// and past the introduction, controls named by their labels, entries read
// once with their title first, and the words that say a state.
TestCase {
  id: testCase
  name: "ReaderAndKeys"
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
        imageVariants: 3
      }
    }
  }

  SignalSpy { id: closeSpy; signalName: "closeRequested" }

  Component {
    id: ringComponent
    FocusRing {}
  }

  function allNamed(item, name, out) {
    if (!item)
      return out
    if (item.objectName === name)
      out.push(item)
    for (let i = 0; i < item.children.length; ++i)
      allNamed(item.children[i], name, out)
    return out
  }

  function within(item, ancestor) {
    for (let p = item; p; p = p.parent)
      if (p === ancestor)
        return true
    return false
  }

  function openPicker() {
    const fixture = createTemporaryObject(pickerComponent, testCase)
    fixture.sheet.open()
    tryCompare(fixture.sheet, "opened", true)
    tryCompare(fixture.preview.launcher.picker, "isLoading", false)
    return fixture
  }

  // Alt+Left, the desktop's Back, leaves Settings from whichever control has
  // the keys, as Escape does.
  function test_altLeftLeavesSettings_data() {
    return [{ tag: "back button", control: "backButton" }, { tag: "a switch", control: "darkModeSwitch" },
            { tag: "a row", control: "privacyRow" }]
  }
  function test_altLeftLeavesSettings(data) {
    const settings = createTemporaryObject(settingsComponent, testCase)
    waitForRendering(settings)
    findChild(settings, data.control).forceActiveFocus(Qt.TabFocusReason)
    closeSpy.target = settings.model
    closeSpy.clear()
    keyClick(Qt.Key_Left, Qt.AltModifier)
    compare(closeSpy.count, 1, "Alt+Left on " + data.control)
  }

  // Tab goes round the introduction's buttons and never stops on the
  // carousel, which shows no focus, also while a reader runs (the probe
  // switches accessibility on, as a running reader does).
  function test_theCarouselIsNoTabStop() {
    const onboarding = createTemporaryObject(onboardingComponent, testCase)
    waitForRendering(onboarding)
    const next = findChild(onboarding, "nextButton")
    tryVerify(() => next.activeFocus, 2000)
    const carousel = onboarding.carousel
    const reached = []
    for (let i = 0; i < 12; ++i) {
      keyClick(Qt.Key_Tab)
      const item = testCase.Window.window.activeFocusItem
      reached.push(item ? item.objectName || String(item) : "nothing")
      verify(!within(item, carousel), "Tab stopped in the carousel: " + reached)
    }
    verify(reached.indexOf("nextButton") >= 0, "Tab came back to Next: " + reached)
  }

  // The picker's option boxes and the audio switch are read by the label
  // shown with them; a box says its choice after its name.
  function test_pickerOptionsAreReadByTheirLabels_data() {
    return [
      { tag: "duration", tile: "videoGeneration_falVeo3", name: "durationBox", label: "Duration" },
      { tag: "resolution", tile: "videoGeneration_falVeo3", name: "resolutionBox", label: "Resolution" },
      { tag: "aspect ratio", tile: "videoGeneration_falVeo3", name: "aspectRatioBox", label: "Aspect Ratio" },
      { tag: "audio", tile: "videoGeneration_falVeo3", name: "audioSwitch", label: "Generate audio" },
      { tag: "variants", tile: "", name: "variantsBox", label: "Variants per generation" },
    ]
  }
  function test_pickerOptionsAreReadByTheirLabels(data) {
    const fixture = openPicker()
    const picker = fixture.preview.launcher.picker
    if (data.tile) {
      picker.tile(data.tile).expanded = true
    } else {
      picker.categories[1].toggle()
      picker.tile("imageGeneration_falNanoBanana").expanded = true
      if (!picker.imageEditExpanded)
        picker.toggleImageEdit()
    }
    // Within the open tile: every video tile has such boxes.
    let control = null
    tryVerify(() => {
      const within = data.tile ? findChild(fixture.sheet.contentItem, "tile_" + data.tile) : fixture.sheet.contentItem
      control = findChild(within, data.name)
      return control && control.visible
    }, 3000, data.name + " shows")
    compare(Accessibility.name(control), data.label)
    if (data.name.endsWith("Box"))
      compare(Accessibility.description(control), control.displayText, "the choice is said after the name")
  }

  // Each drawer entry is read once: its title as the name, then its
  // subtitle (a pinned one says so first); its parts are silent.
  function test_drawerEntriesAreReadOnceTitleFirst() {
    const screen = createTemporaryObject(homeComponent, testCase)
    waitForRendering(screen)
    screen.model.drawer.togglePin(screen.state.idOf("A short poem about autumn"))
    screen.drawer.open()
    tryCompare(screen.drawer, "opened", true)
    const entries = allNamed(screen.drawer.contentItem, "conversationTile", [])
    verify(entries.length >= 2, "entries: " + entries.length)
    let pinnedSeen = false
    for (const entry of entries) {
      if (!entry.visible)
        continue
      const title = findChild(entry, "tileTitle").text
      const subtitle = findChild(entry, "tileSubtitle").text
      const pinned = screen.model.drawer.isPinned(entry.conversationId)
      pinnedSeen = pinnedSeen || pinned
      compare(Accessibility.name(entry), title)
      compare(Accessibility.description(entry), (pinned ? "Pinned. " : "") + subtitle)
      // Its title and subtitle are not said again by parts of their own
      // (its delete button is a control of its own).
      const inside = Accessibility.namesInside(entry)
      verify(inside.indexOf(title) < 0 && inside.indexOf(subtitle) < 0, title + ": its parts say " + inside)
    }
    verify(pinnedSeen, "a pinned entry was read")
  }

  // Each picker tile is read once: the model's name, then open or closed,
  // then its subtitle; its parts are silent.
  function test_pickerTilesAreReadOnceAndSayOpenOrClosed() {
    const fixture = openPicker()
    const tile = findChild(fixture.sheet.contentItem, "tile_videoGeneration_falVeo3")
    const header = findChild(tile, "tileHeader")
    const name = findChild(tile, "tileName").text
    const subtitle = findChild(tile, "tileSubtitle").text
    compare(Accessibility.name(header), name)
    compare(Accessibility.description(header), "Collapsed. " + subtitle)
    compare(Accessibility.namesInside(header), [])
    header.forceActiveFocus(Qt.TabFocusReason)
    keyClick(Qt.Key_Return)
    tryVerify(() => Accessibility.description(header) === "Expanded. " + subtitle, 2000,
              "Return opened the tile: " + Accessibility.description(header))
    compare(Accessibility.name(header), name, "the name stays the model's")
  }

  // Home is named, and the consent step's answers carry its question.
  function test_homeAndTheConsentQuestionAreSaid() {
    const screen = createTemporaryObject(homeComponent, testCase)
    waitForRendering(screen)
    compare(Accessibility.name(screen), "Chat")
    screen.destroy()

    const onboarding = createTemporaryObject(onboardingComponent, testCase)
    for (let page = 0; page < 10 && !onboarding.model.showConsent; ++page)
      onboarding.model.next()
    tryVerify(() => findChild(onboarding, "allowButton").visible)
    for (const answer of ["allowButton", "declineButton"]) {
      const description = Accessibility.description(findChild(onboarding, answer))
      verify(description.startsWith("Help Us Improve Orvel. "), answer + ": " + description)
      verify(description.indexOf("crash reports") > 0, answer + ": " + description)
    }
  }

  // The window's focus ring sits around the control with the keys and
  // covers neither its neighbour (a check box's label, a slider's value)
  // nor the list a combo box opens while it keeps the keys.
  function test_focusRingsKeepToTheirControls_data() {
    return [
      { tag: "confirm box", control: "confirmBox", neighbour: "confirmLabel" },
      { tag: "font slider", control: "fontSizeSlider", neighbour: "fontSizeValue" },
    ]
  }
  function test_focusRingsKeepToTheirControls(data) {
    const settings = createTemporaryObject(settingsComponent, testCase)
    const ring = createTemporaryObject(ringComponent, testCase.Overlay.overlay)
    waitForRendering(settings)
    verifyRingKeepsToItsControl(ring, findChild(settings, data.control), findChild(settings, data.neighbour))
  }
  function verifyRingKeepsToItsControl(ring, control, neighbour) {
    verify(control.visible && neighbour.visible, control.objectName + " and " + neighbour.objectName + " show")
    control.forceActiveFocus(Qt.TabFocusReason)
    tryCompare(ring, "visible", true)
    const frame = findChild(ring, "focusRingFrame")
    const f = frame.mapToItem(null, 0, 0, frame.width, frame.height)
    const c = control.mapToItem(null, 0, 0, control.width, control.height)
    const n = neighbour.mapToItem(null, 0, 0, neighbour.width, neighbour.height)
    verify(f.x < c.x && f.y < c.y && f.x + f.width > c.x + c.width && f.y + f.height > c.y + c.height,
           "the ring encloses " + control.objectName)
    const apart = f.x + f.width <= n.x || n.x + n.width <= f.x || f.y + f.height <= n.y || n.y + n.height <= f.y
    verify(apart, "the ring (" + f.x + "," + f.y + " " + f.width + "x" + f.height + ") covers " + neighbour.objectName
           + " (" + n.x + "," + n.y + " " + n.width + "x" + n.height + ")")
  }

  // A combo box's ring leaves its label free, and hides while its list is open.
  function test_theFocusRingLeavesAnOpenListFree() {
    const fixture = openPicker()
    const ring = createTemporaryObject(ringComponent, testCase.Overlay.overlay)
    fixture.preview.launcher.picker.tile("videoGeneration_falVeo3").expanded = true
    let box = null
    tryVerify(() => {
      box = findChild(findChild(fixture.sheet.contentItem, "tile_videoGeneration_falVeo3"), "durationBox")
      return box && box.visible
    }, 3000)
    waitForItemPolished(box)
    verifyRingKeepsToItsControl(ring, box, findChild(box.parent, "durationBoxLabel"))
    box.popup.open()
    tryCompare(box.popup, "opened", true)
    verify(box.activeFocus, "the box keeps the keys while its list is open")
    compare(ring.visible, false, "no ring over the open list")
    box.popup.close()
    tryCompare(box.popup, "visible", false)
    tryCompare(ring, "visible", true)
  }
}
