import QtQuick
import QtQuick.Controls
import QtTest
import Orvel

TestCase {
  id: testCase
  name: "ModelPicker"
  when: windowShown
  width: 700
  height: 560

  // The sheet before its preview host, so the sheet goes first.
  Component {
    id: fixtureComponent
    Item {
      property alias sheet: pickerSheet
      property alias preview: pickerPreview
      width: 700
      height: 560

      ModelPickerSheet {
        id: pickerSheet
        launcher: pickerPreview.launcher
      }
      PickerPreview {
        id: pickerPreview
      }
    }
  }

  function openSheet(omitted) {
    const fixture = createTemporaryObject(fixtureComponent, testCase)
    verify(fixture, "the fixture was created")
    if (omitted)
      fixture.preview.omittedCategories = omitted
    fixture.sheet.open()
    tryCompare(fixture.sheet, "opened", true)
    const picker = fixture.preview.launcher.picker
    verify(picker, "a picker for this showing")
    tryCompare(picker, "isLoading", false)
    return fixture
  }

  // Clicks once the item is laid out where it is drawn; clicks come apart
  // by more than the double-click interval, since a button takes the second
  // press of a double click as no click.
  function click(item) {
    verify(item, "an item to click")
    tryVerify(() => item.visible && item.width > 0 && item.height > 0, 2000)
    waitForItemPolished(item)
    mouseClick(item)
    wait(Qt.styleHints.mouseDoubleClickInterval + 20)
  }

  function find(fixture, name) {
    return findChild(fixture.sheet.contentItem, name)
  }

  function test_aCategoryWithoutRecordsHasNoHeader() {
    const fixture = openSheet(["imageGeneration"])
    verify(find(fixture, "categoryHeader_textGeneration"), "text header")
    verify(find(fixture, "categoryHeader_videoGeneration"), "video header")
    compare(find(fixture, "categoryHeader_imageGeneration"), null)
    compare(find(fixture, "imageEditSection"), null)
  }

  function test_theVariantLineOpensAndScrollsToTheEditSection() {
    const fixture = openSheet()
    const picker = fixture.preview.launcher.picker
    // First run: Image Generation starts closed.
    click(find(fixture, "categoryHeader_imageGeneration"))
    const tile = find(fixture, "tile_imageGeneration_gptImage1")
    verify(tile, "the GPT Image 1 tile")
    click(findChild(tile, "tileHeader"))
    const line = findChild(tile, "variantLine")
    tryVerify(() => line.visible && line.height > 0, 2000, "the line is shown in the open tile")
    compare(findChild(tile, "variantText").text, "1 image per edit · ")
    compare(picker.imageEditExpanded, false)

    const list = find(fixture, "pickerList")
    compare(list.contentY, 0)
    click(line)
    compare(picker.imageEditExpanded, true)
    compare(fixture.preview.storedValue("ai_model_selector_image_edit_expanded"), "true")
    const section = find(fixture, "imageEditSection")
    const block = findChild(section, "editSettingsBlock")
    tryVerify(() => block.visible, 2000, "the settings block opened")
    // The list scrolls until the section's top is 5% below the list's top
    // (or as far as the list goes).
    tryVerify(() => {
      const top = section.mapToItem(list, 0, 0).y
      const atEnd = Math.abs(list.contentY - (list.contentHeight - list.height)) < 1
      return list.contentY > 0 && (Math.abs(top - list.height * 0.05) < 1 || atEnd)
    }, 3000, "scrolled to the edit section")
  }

  function test_selectModelSelectsAndClosesTheSheet() {
    const fixture = openSheet()
    click(find(fixture, "categoryHeader_imageGeneration"))
    const tile = find(fixture, "tile_imageGeneration_gptImage1Mini")
    verify(tile, "the GPT Image 1 Mini tile")
    click(findChild(tile, "tileHeader"))
    const select = findChild(tile, "selectModel")
    tryVerify(() => select.visible && select.height > 0, 2000)
    click(select)
    compare(fixture.preview.selectCount, 1)
    compare(fixture.preview.currentName, "GPT Image 1 Mini")
    tryCompare(fixture.sheet, "visible", false)
    compare(fixture.preview.launcher.picker, null)
  }

  function test_eachOpeningShowsANewPickerWithClosedTiles() {
    const fixture = openSheet()
    const first = fixture.preview.launcher.picker
    const tile = find(fixture, "tile_videoGeneration_falVeo3")
    click(findChild(tile, "tileHeader"))
    tryVerify(() => findChild(tile, "audioSwitch").visible)
    fixture.sheet.close()
    tryCompare(fixture.sheet, "visible", false)
    fixture.sheet.open()
    tryCompare(fixture.sheet, "opened", true)
    verify(fixture.preview.launcher.picker !== first, "a new picker")
    const again = find(fixture, "tile_videoGeneration_falVeo3")
    compare(findChild(again, "selectModel").visible, false)
  }

  function test_videoOptionsAreWrittenAndHandedOn() {
    const fixture = openSheet()
    const picker = fixture.preview.launcher.picker
    const tile = find(fixture, "tile_videoGeneration_falVeo3")
    click(findChild(tile, "tileHeader"))
    const duration = findChild(tile, "durationBox")
    compare(duration.count, 3)
    compare(duration.currentText, "4 seconds")
    duration.activated(2)
    compare(fixture.preview.updateCount, 1)
    compare(picker.tile("videoGeneration_falVeo3").durationIndex, 2)
    compare(duration.currentText, "8 seconds")
    const audio = findChild(tile, "audioSwitch")
    compare(audio.checked, true)
    const list = find(fixture, "pickerList")
    list.contentY = Math.min(audio.mapToItem(list.contentItem, 0, 0).y - 100, list.contentHeight - list.height)
    click(audio)
    compare(fixture.preview.updateCount, 2)
    compare(picker.tile("videoGeneration_falVeo3").audio, false)
    const sora = find(fixture, "tile_videoGeneration_falSora2")
    compare(findChild(sora, "audioSwitch").visible, false)
  }
  // Without a mouse: the keys start on the first header; Tab and Down walk
  // the headers and tiles (each one in sight as it gets the keys), Space
  // opens a category, Return opens a tile and presses "Select Model", and
  // Escape closes the sheet.
  function test_theKeyboardChoosesAModel() {
    const fixture = openSheet()
    const focused = () => testCase.Window.window.activeFocusItem
    const text = find(fixture, "categoryHeader_textGeneration")
    tryVerify(() => text.activeFocus, 3000, "the first header has the keys, not the close button")
    const list = find(fixture, "pickerList")
    const inSight = (item) => {
      const r = item.mapToItem(list, 0, 0)
      return r.y >= -1 && r.y + item.height <= list.height + 1
    }
    // Down and Tab move on, never staying on one control.
    const seen = []
    for (let i = 0; i < 25; ++i) {
      keyClick(i % 2 ? Qt.Key_Tab : Qt.Key_Down)
      const item = focused()
      verify(item !== text || i > 0, "the keys moved")
      if (String(item.objectName) !== "closeButton")
        verify(inSight(item), item.objectName + " is scrolled into view (y " + item.mapToItem(list, 0, 0).y + ")")
      seen.push(item.objectName)
    }
    verify(seen.indexOf("tileHeader") >= 0, "tiles are reached: " + seen)
    verify(new Set(seen).size > 5, "Tab moved through many controls: " + seen)
    keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
    keyClick(Qt.Key_Up)

    text.forceActiveFocus(Qt.TabFocusReason)
    const wasOpen = fixture.preview.launcher.picker.categories[0].expanded
    keyClick(Qt.Key_Space)
    compare(fixture.preview.launcher.picker.categories[0].expanded, !wasOpen, "Space opens or closes the category")
    if (!fixture.preview.launcher.picker.categories[0].expanded)
      keyClick(Qt.Key_Return)
    const tile = find(fixture, "tile_textGeneration_claude")
    tryVerify(() => tile.visible)
    let guard = 0
    while (focused() !== findChild(tile, "tileHeader") && guard++ < 10)
      keyClick(Qt.Key_Down)
    verify(findChild(tile, "tileHeader").activeFocus, "Down reaches the Claude tile")
    keyClick(Qt.Key_Return)
    const select = findChild(tile, "selectModel")
    tryVerify(() => select.visible)
    keyClick(Qt.Key_Tab)
    verify(select.activeFocus, "Tab reaches \"Select Model\"")
    keyClick(Qt.Key_Return)
    compare(fixture.preview.currentName, "Claude")
    tryCompare(fixture.sheet, "visible", false)

    fixture.sheet.open()
    tryCompare(fixture.sheet, "opened", true)
    tryCompare(fixture.preview.launcher.picker, "isLoading", false)
    keyClick(Qt.Key_Escape)
    tryCompare(fixture.sheet, "visible", false)
  }
}
