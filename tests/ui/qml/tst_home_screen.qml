import QtQuick
import QtQuick.Controls
import QtTest
import Orvel

TestCase {
  id: testCase
  name: "HomeScreen"
  when: windowShown
  // The screen is drawn and takes clicks only while its parent is shown.
  visible: true
  width: 900
  height: 700

  Component {
    id: fixtureComponent
    HomeScreen {
      width: 900
      height: 700
      property SampleHomeState state: SampleHomeState {}
      model: state.model
    }
  }

  function makeScreen() {
    const screen = createTemporaryObject(fixtureComponent, testCase)
    verify(screen, "the screen was created")
    waitForRendering(screen)
    return screen
  }

  function field(screen) { return findChild(screen, "messageField") }
  function actionButton(screen) { return findChild(screen, "actionButton") }

  function typeInField(screen, text) {
    const f = field(screen)
    f.forceActiveFocus()
    verify(f.activeFocus)
    keySequence(text)  // plain letters only
    return f
  }

  function cleanup() { Theme.darkMode = false }

  function test_returnSendsAndShiftReturnMakesANewLine() {
    const screen = makeScreen()
    const f = field(screen)
    f.forceActiveFocus()
    keyClick(Qt.Key_H)
    keyClick(Qt.Key_I)
    keyClick(Qt.Key_Return, Qt.ShiftModifier)
    compare(screen.state.sendCount, 0)
    compare(f.text, "hi\n")
    keyClick(Qt.Key_Enter, Qt.KeypadModifier)
    compare(screen.state.sendCount, 0, "the keypad's Enter does not send")
    keyClick(Qt.Key_Return)
    tryCompare(screen.state, "sendCount", 1)
    compare(screen.state.lastSentText, "hi")
    compare(f.text, "", "cleared once the send was accepted")
  }

  // The window's shortcuts work from the message field too; Tab leaves the
  // field for the next control instead of typing a tab character.
  function test_shortcutsAndTabWorkFromTheField() {
    const screen = makeScreen()
    const f = field(screen)
    f.forceActiveFocus()
    keyClick(Qt.Key_A)
    keyClick(Qt.Key_Tab)
    compare(f.text, "a", "no tab character")
    verify(!f.activeFocus, "Tab left the field")
    verify(actionButton(screen).activeFocus, "Tab moved on to the send button")
    keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
    verify(f.activeFocus, "Shift+Tab came back")
    keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
    verify(findChild(screen, "attachButton").activeFocus, "Shift+Tab moved back to the attach button")
    f.forceActiveFocus()
    keyClick(Qt.Key_Escape)
    verify(!f.activeFocus, "Escape leaves the field")
    verify(findChild(screen, "keyboardScope").activeFocus)
    keyClick(Qt.Key_Return, Qt.ControlModifier)
    tryCompare(screen.state, "sendCount", 1)
    tryVerify(() => f.activeFocus, 5000, "the field has the focus again after a send")
    keyClick(Qt.Key_N, Qt.ControlModifier)
    const dialog = findChild(screen, "newConversationDialog")
    tryCompare(dialog, "opened", true, 5000, "Ctrl+N from the field opens the new-conversation flow")
  }

  // A button that goes or is disabled while it has the keys hands them to
  // the message field: removing the attachment, Stop, a reply that ends.
  function test_theKeysGoBackToTheFieldWhenTheirButtonGoes() {
    const screen = makeScreen()
    const f = field(screen)
    screen.state.attachSampleFile()
    const remove = findChild(screen, "removeAttachment")
    tryCompare(remove, "visible", true)
    remove.forceActiveFocus()
    keyClick(Qt.Key_Space)
    tryCompare(findChild(screen, "attachmentChip"), "visible", false)
    tryVerify(() => f.activeFocus, 5000, "after removing the attachment")

    const button = actionButton(screen)
    screen.state.loading = true
    button.forceActiveFocus()
    keyClick(Qt.Key_Space)
    compare(screen.state.stopCount, 1)
    tryVerify(() => f.activeFocus, 5000, "after Stop")

    button.forceActiveFocus()
    verify(button.activeFocus)
    screen.state.loading = false
    tryVerify(() => f.activeFocus, 5000, "after the reply ended on a Send with nothing to send")
  }

  // "Start New" from the keyboard: the new conversation's field has the keys.
  function test_startNewGivesTheKeysToTheNewField() {
    const screen = makeScreen()
    const f = field(screen)
    f.forceActiveFocus()
    keyClick(Qt.Key_N, Qt.ControlModifier)
    const dialog = findChild(screen, "newConversationDialog")
    tryCompare(dialog, "opened", true)
    const accept = findChild(dialog, "dialogAccept")
    tryVerify(() => accept.activeFocus, 3000, "\"Start New\" has the keys")
    const before = screen.state.conversationCount
    keyClick(Qt.Key_Return)
    tryCompare(screen.state, "conversationCount", before + 1)
    tryCompare(dialog, "visible", false)
    tryVerify(() => f.activeFocus, 3000, "the message field has the keys")
    wait(100)
    verify(f.activeFocus, "and keeps them")
    keyClick(Qt.Key_O)
    compare(f.text, "o")
  }

  // Escape closes the drawer and the keys go back to the field; Tab goes
  // through the rows top to bottom, also after pinning moved one.
  function test_drawerEscapeAndTabOrder() {
    const screen = makeScreen()
    const f = field(screen)
    f.forceActiveFocus()
    screen.drawer.open()
    tryCompare(screen.drawer, "opened", true)
    const search = screen.drawer.searchField
    tryVerify(() => search.activeFocus, 3000, "the drawer has the keys")
    const walk = () => {
      search.forceActiveFocus()
      const seen = []
      for (let i = 0; i < 30; ++i) {
        keyClick(Qt.Key_Tab)
        const item = testCase.Window.window.activeFocusItem
        if (item.objectName === "helpItem")
          break
        seen.push({ name: item.objectName, y: item.mapToItem(null, 0, 0).y, id: item.conversationId || "" })
      }
      return seen
    }
    const check = (seen, where) => {
      verify(seen.length >= 4, where + ": the rows were reached: " + JSON.stringify(seen))
      for (let i = 1; i < seen.length; ++i)
        verify(seen[i].y >= seen[i - 1].y - 1, where + ": Tab went up from " + JSON.stringify(seen[i - 1]) + " to " + JSON.stringify(seen[i]))
      compare(seen[0].name, "conversationTile", where)
    }
    check(walk(), "before pinning")
    screen.model.drawer.togglePin(screen.state.idOf("A short poem about autumn"))
    wait(50)
    check(walk(), "after pinning")
    keyClick(Qt.Key_Escape)
    tryCompare(screen.drawer, "visible", false)
    tryVerify(() => f.activeFocus, 3000, "the keys are back in the field")
  }

  // The transcript is one Tab stop whose messages the arrow keys walk; each
  // says who wrote it and what it says, and a finished reply is announced.
  function test_transcriptWalkedByKeyboardAndRepliesAnnounced() {
    const screen = makeScreen()
    const list = screen.transcript
    verify(list.count >= 2)
    findChild(screen, "titleButton").forceActiveFocus()
    let guard = 0
    while (!list.activeFocus && guard++ < 10)
      keyClick(Qt.Key_Tab)
    verify(list.activeFocus, "Tab reaches the transcript")
    const newest = testCase.Window.window.activeFocusItem
    compare(newest.objectName, "message")
    compare(newest.Accessible.name, list.itemAtIndex(0).Accessible.name)
    verify(/^[^:]+: \S/.test(newest.Accessible.name), newest.Accessible.name)
    keyClick(Qt.Key_Up)
    const older = testCase.Window.window.activeFocusItem
    compare(older.objectName, "message")
    verify(older !== newest, "Up moves to the message above")
    compare(list.currentIndex, 1)
    keyClick(Qt.Key_Down)
    compare(list.currentIndex, 0)

    const announcement = findChild(screen, "replyAnnouncement")
    verify(!announcement.visible)
    screen.state.loading = true
    screen.state.loading = false
    tryCompare(announcement, "visible", true)
    compare(announcement.Accessible.name, list.itemAtIndex(0).Accessible.name)
    // A notification, which readers speak wherever the keys are.
    compare(announcement.Accessible.role, Accessible.Notification)
  }

  function test_hintAndButtonFollowTheState() {
    const screen = makeScreen()
    const f = field(screen)
    const button = actionButton(screen)
    compare(f.placeholderText, "Type your message...")
    verify(!button.enabled, "nothing to send")
    f.forceActiveFocus()
    keyClick(Qt.Key_Space)
    verify(button.enabled, "spaces count as text")
    compare(button.text, "↑")

    screen.state.attachSampleFile()
    compare(f.placeholderText, "Add a message, or tap send...")
    verify(findChild(screen, "attachmentChip").visible)

    screen.state.loading = true
    compare(f.placeholderText, "AI is responding...")
    // It keeps the keys while the reply comes.
    verify(f.enabled && !f.readOnly)
    verify(button.enabled)
    compare(button.text, "■")
    mouseClick(button)
    compare(screen.state.stopCount, 1)
    screen.state.generatingMedia = true
    mouseClick(button)
    compare(screen.state.mediaStopCount, 1)

    screen.state.loading = false
    screen.state.generatingMedia = false
    screen.state.modelSelected = false
    compare(f.placeholderText, "Please select an AI model...")
    verify(f.enabled)
    verify(!button.enabled)
  }

  function test_aRefusedSendKeepsTheTextAndShowsWhy() {
    const screen = makeScreen()
    screen.state.sendError = "Exception: Daily limit reached"
    const f = field(screen)
    f.forceActiveFocus()
    keyClick(Qt.Key_O)
    keyClick(Qt.Key_K)
    keyClick(Qt.Key_Return)
    tryCompare(screen.state, "sendCount", 1)
    compare(f.text, "ok")
    const notices = screen.model.notices
    tryCompare(notices, "visible", true)
    compare(notices.text, "Daily limit reached")
  }

  function test_newConversationNoticeOutlivesTheDialog() {
    const screen = makeScreen()
    mouseClick(findChild(screen, "newConversationButton"))
    const dialog = findChild(screen, "newConversationDialog")
    tryCompare(dialog, "opened", true)
    const before = screen.state.conversationCount
    dialog.accept()
    tryCompare(dialog, "visible", false)
    tryCompare(screen.state, "conversationCount", before + 1)
    tryCompare(screen.model.notices, "text", "New conversation started")
    verify(screen.model.notices.visible)

    screen.state.modelSelected = false
    mouseClick(findChild(screen, "newConversationButton"))
    tryCompare(findChild(screen, "noModelDialog"), "opened", true)
    verify(!dialog.opened)
  }

  function test_deleteAndPinFlows() {
    const screen = makeScreen()
    screen.drawer.open()
    tryCompare(screen.drawer, "position", 1)
    const id = screen.state.idOf("A short poem about autumn")
    verify(id.length > 0)

    screen.drawer.optionsRequested(id)
    const sheet = findChild(screen, "optionsSheet")
    tryCompare(sheet, "opened", true)
    compare(findChild(sheet.contentItem, "pinOption").text, "⚑  Pin")
    mouseClick(findChild(sheet.contentItem, "pinOption"))
    tryCompare(screen.model.notices, "text", "Conversation pinned")
    tryCompare(sheet, "visible", false)

    screen.drawer.deleteRequested(id)
    const dialog = findChild(screen, "deleteDialog")
    tryCompare(dialog, "opened", true)
    compare(dialog.text, "Are you sure you want to delete \"A short poem about autumn\"?\n\nThis action cannot be undone.")
    const before = screen.state.conversationCount
    dialog.accept()
    tryCompare(screen.state, "conversationCount", before - 1)
    tryCompare(dialog, "visible", false)
    // Queued behind the pin notice, shown in turn.
    screen.model.notices.dismiss()
    compare(screen.model.notices.text, "Deleted \"A short poem about autumn\"")
  }

  function test_switchingConversationsMidSend() {
    const screen = makeScreen()
    screen.state.loading = true
    screen.drawer.open()
    tryCompare(screen.drawer, "position", 1)
    const list = findChild(screen.drawer.contentItem, "conversationList")
    const id = screen.state.idOf("Weekend trip to the mountains")
    screen.model.drawer.open(id)
    tryCompare(screen.state, "currentId", id)
    tryCompare(screen.drawer, "position", 0)
    compare(screen.transcript.count, 1)
  }

  function test_searchFiltersTheDrawer() {
    const screen = makeScreen()
    screen.drawer.open()
    tryCompare(screen.drawer, "position", 1)
    const search = screen.drawer.searchField
    search.forceActiveFocus()
    keyClick(Qt.Key_Z)
    keyClick(Qt.Key_Z)
    compare(screen.model.sections.count, 0)
    compare(findChild(screen.drawer.contentItem, "emptyText").text, "No conversations found")
    keyClick(Qt.Key_N, Qt.ControlModifier)
    tryCompare(findChild(screen, "newConversationDialog"), "opened", true)
  }

  // Feedback opened from the drawer: the keys go to the sheet (not to the
  // message field behind it), and the field has them again once it closes.
  function test_aSheetOpenedFromTheDrawerTakesTheKeyboardAndGivesItBack() {
    const screen = makeScreen()
    const f = field(screen)
    f.forceActiveFocus()
    screen.drawer.open()
    tryCompare(screen.drawer, "position", 1)
    mouseClick(findChild(screen.drawer.contentItem, "feedbackItem"))
    const sheet = findChild(screen, "feedbackSheet")
    tryCompare(sheet, "opened", true)
    const text = findChild(sheet.contentItem, "feedbackText")
    tryVerify(() => text.activeFocus, 3000, "the feedback field has the keyboard")
    // Past the drawer's closing, which used to hand the keyboard back behind the sheet.
    tryCompare(screen.drawer, "visible", false)
    wait(50)
    verify(text.activeFocus, "the feedback field keeps the keyboard after the drawer closed")
    keyClick(Qt.Key_O)
    keyClick(Qt.Key_K)
    compare(text.text, "ok")
    compare(f.text, "", "nothing went behind the sheet")
    keyClick(Qt.Key_Escape)
    tryCompare(sheet, "visible", false)
    tryVerify(() => f.activeFocus, 3000, "the message field has the keyboard again")
  }

  // From the options sheet to the delete dialog: each takes the keyboard;
  // the dialog starts on Cancel and Return presses the button with the keys.
  function test_optionsSheetAndDeleteDialogTakeTheKeyboard() {
    const screen = makeScreen()
    screen.drawer.open()
    tryCompare(screen.drawer, "position", 1)
    const id = screen.state.idOf("Weekend trip to the mountains")
    screen.drawer.optionsRequested(id)
    const sheet = findChild(screen, "optionsSheet")
    // A pinned conversation says Unpin from the first frame of the sheet.
    compare(findChild(sheet.contentItem, "pinOption").text, "⚐  Unpin")
    tryCompare(sheet, "opened", true)
    const pin = findChild(sheet.contentItem, "pinOption")
    tryVerify(() => pin.activeFocus, 3000, "the first entry has the keyboard")
    keyClick(Qt.Key_Tab)
    const del = findChild(sheet.contentItem, "deleteOption")
    verify(del.activeFocus, "Tab moves to Delete")
    keyClick(Qt.Key_Space)
    const dialog = findChild(screen, "deleteDialog")
    tryCompare(dialog, "opened", true)
    // Return never deletes: the dialog starts on Cancel.
    const cancel = findChild(dialog, "dialogCancel")
    tryVerify(() => cancel.activeFocus, 3000, "the dialog's Cancel has the keyboard")
    const before = screen.state.conversationCount
    keyClick(Qt.Key_Return)
    tryCompare(dialog, "visible", false)
    compare(screen.state.conversationCount, before, "Return cancelled")
    screen.confirmDelete(id)
    tryCompare(dialog, "opened", true)
    tryVerify(() => cancel.activeFocus, 3000)
    keyClick(Qt.Key_Tab)
    verify(findChild(dialog, "dialogAccept").activeFocus, "Tab moves to Delete")
    keyClick(Qt.Key_Return)
    tryCompare(screen.state, "conversationCount", before - 1)
  }

  // The menu key on a conversation opens its options, as press and hold does.
  function test_theMenuKeyOpensAConversationsOptions() {
    const screen = makeScreen()
    screen.drawer.open()
    tryCompare(screen.drawer, "position", 1)
    tryCompare(screen.drawer, "opened", true)
    const tile = findChild(screen.drawer.contentItem, "conversationTile")
    verify(tile)
    // The opened drawer hands its focus out a turn later: the tile has the
    // keyboard once that has settled.
    wait(0)
    tile.forceActiveFocus()
    tryVerify(() => tile.activeFocus)
    keyClick(Qt.Key_F10, Qt.ShiftModifier)
    tryCompare(findChild(screen, "optionsSheet"), "opened", true)
  }

  // A notice raised while the feedback sheet is open shows above it: the
  // pixels where the bar is are the bar's, not the sheet's or the dim's.
  // Each kind of notice is drawn in its Theme colour, in both themes.
  function test_noticeColoursComeFromTheTheme_data() {
    return [
      { tag: "plain", kind: "", role: "notice" },
      { tag: "warning", kind: "warning", role: "warning" },
      { tag: "error", kind: "error", role: "error" },
      { tag: "success", kind: "success", role: "success" },
    ]
  }
  function test_noticeColoursComeFromTheTheme(data) {
    const screen = makeScreen()
    screen.model.notices.post("Heads up", data.kind, 60000)
    const bar = findChild(testCase.Overlay.overlay, "noticeBar")
    verify(bar && bar.visible)
    for (const dark of [false, true]) {
      Theme.darkMode = dark
      const look = dark ? "dark" : "light"
      compare(String(bar.color), String(Theme[data.role]), look + " bar")
      compare(String(findChild(bar, "noticeText").color), String(Theme.onNotice), look + " text")
    }
  }

  function test_theNoticeBarStandsAboveAnOpenSheet() {
    const screen = makeScreen()
    screen.state.mailOpens = false
    const sheet = findChild(screen, "feedbackSheet")
    sheet.open()
    tryCompare(sheet, "opened", true)
    keyClick(Qt.Key_H)
    keyClick(Qt.Key_I)
    mouseClick(findChild(sheet.contentItem, "feedbackSend"))
    tryCompare(screen.model.notices, "visible", true)
    verify(sheet.opened, "the sheet stays open with the text")
    const bar = findChild(testCase.Overlay.overlay, "noticeBar")
    verify(bar && bar.visible)
    waitForRendering(bar)
    const image = grabImage(bar)
    const seen = image.pixel(6, bar.height / 2)
    compare(String(seen), String(bar.color), "the bar is drawn above the sheet")
  }

  // Copy under a reply puts the reply's whole text, every paragraph and
  // code block, on the clipboard.
  function test_copyTakesTheWholeReply() {
    const screen = makeScreen()
    const copies = []
    const walk = (item) => {
      if (item.objectName === "copyReply" && item.visible)
        copies.push(item)
      for (let i = 0; i < item.children.length; ++i)
        walk(item.children[i])
    }
    walk(screen.transcript.contentItem)
    verify(copies.length > 0, "an AI reply has Copy")
    mouseClick(copies[0])
    tryCompare(screen.model.notices, "text", "Copied to clipboard")
    const paste = createTemporaryQmlObject("import QtQuick; TextEdit {}", testCase)
    paste.paste()
    // The text of a whole reply: its first paragraph through its code block
    // and list.
    verify((paste.text.startsWith("Use a **`BufReader`**") && paste.text.indexOf("```rust") > 0 && paste.text.endsWith("small files."))
           || (paste.text.startsWith("The same code works") && paste.text.endsWith("1. Open the file\n2. Wrap it\n3. Iterate")),
           "a whole reply: " + paste.text)
  }

  // A reply whose download failed offers to fetch its output again (never
  // to send again, which would pay twice): named for readers, pressed by
  // the mouse and by Space (Return too in the window, whose filter hands it
  // to buttons), and the keys go back to the message field.
  function test_aFailedDownloadOffersRetryDownload() {
    const screen = makeScreen()
    const findRetry = () => {
      let found = null
      const walk = (item) => {
        if (item.objectName === "retryDownload" && item.visible)
          found = item
        for (let i = 0; i < item.children.length; ++i)
          walk(item.children[i])
      }
      walk(screen.transcript.contentItem)
      return found
    }
    compare(findRetry(), null, "no retry before a download failed")
    screen.state.addFailedDownload()
    tryVerify(() => findRetry() !== null, 5000, "the failed reply offers Retry download")
    const retry = findRetry()
    compare(retry.text, "Retry download")
    compare(retry.Accessible.name, "Retry the download")
    mouseClick(retry)
    compare(screen.state.downloadRetryCount, 1)
    tryVerify(() => field(screen).activeFocus, 5000, "after a click")
    retry.forceActiveFocus()
    verify(retry.activeFocus)
    keyClick(Qt.Key_Space)
    compare(screen.state.downloadRetryCount, 2)
    tryVerify(() => field(screen).activeFocus, 5000, "after Space")
  }

  // A reply that has begun with no text shows three dots, which a reader
  // hears as the reply being written, in the room of its first line: the
  // bubble keeps its height when the first words come. In both themes.
  function test_aReplyThatHasBegunShowsItIsBeingWritten_data() {
    return [{ tag: "light", dark: false }, { tag: "dark", dark: true }]
  }
  function test_aReplyThatHasBegunShowsItIsBeingWritten(data) {
    Theme.darkMode = data.dark
    const screen = makeScreen()
    screen.state.beginReply()
    const list = screen.transcript
    tryVerify(() => list.itemAtIndex(0) && findChild(list.itemAtIndex(0), "typingIndicator")
              && findChild(list.itemAtIndex(0), "typingIndicator").visible, 3000, "the empty reply shows the dots")
    const entry = list.itemAtIndex(0)
    const indicator = findChild(entry, "typingIndicator")
    compare(indicator.Accessible.name, "Writing a reply")
    verify(/: writing a reply/.test(entry.Accessible.name), entry.Accessible.name)
    verify(indicator.width > 0 && indicator.height > 0)
    const dot = findChild(indicator, "typingDot")
    compare(dot.color, Theme.mutedText)
    // The dots move.
    const first = dot.opacity
    tryVerify(() => dot.opacity !== first, 2000, "the dots are animated")
    const bubble = findChild(entry, "bubble")
    const emptyHeight = bubble.height
    screen.state.streamed = "Hello"
    tryVerify(() => !indicator.visible, 2000, "the dots go when text comes")
    const text = findChild(entry, "blockText")
    tryVerify(() => text && text.visible && text.length > 0)
    compare(bubble.height, emptyHeight, "the bubble keeps its height")
    screen.state.loading = false
  }

  // The reply drawn once out of sight to fill the glyph caches goes after
  // its frames.
  function test_glyphWarmupIsDrawnAndLetGo() {
    const screen = makeScreen()
    const strayBubbles = () => {
      let count = 0
      const walk = (item) => {
        if (item === screen.transcript)
          return
        if (item.objectName === "bubble")
          ++count
        for (let i = 0; i < item.children.length; ++i)
          walk(item.children[i])
      }
      walk(screen)
      return count
    }
    tryVerify(() => strayBubbles() === 0, 2000, "the warm-up reply is let go")
  }

  // The transcript reuses bubbles: scrolled out ones wait hidden in a pool,
  // and another conversation shows only its own.
  function test_reusedBubblesShowOnlyTheOpenConversation() {
    const screen = createTemporaryObject(fixtureComponent, testCase, { height: 260 })
    waitForRendering(screen)
    const t = screen.transcript
    verify(t.reuseItems)
    t.cacheBuffer = 0 // every bubble out of view goes to the pool
    const shownBubbles = () => {
      const shown = []
      const walk = (item) => {
        if (item.objectName === "bubble" && item.visible)
          shown.push(item)
        for (let i = 0; i < item.children.length; ++i)
          walk(item.children[i])
      }
      walk(t.contentItem)
      return shown
    }
    // A bubble drawn for a question and then for a reply (or back) draws
    // nothing outside itself.
    const verifyInside = () => {
      for (const bubble of shownBubbles())
        for (let i = 0; i < bubble.children.length; ++i) {
          const part = bubble.children[i]
          verify(part.x >= 0 && part.x + part.width <= bubble.width + 0.5,
                 "a part of " + bubble.width + " px bubble spans " + part.x + " to " + (part.x + part.width))
        }
    }
    // Up to the oldest message and back: bubbles go to the pool and return.
    for (let round = 0; round < 2; ++round) {
      while (!t.atYBeginning) {
        t.contentY -= 60
        wait(0)
        verifyInside()
      }
      t.positionViewAtBeginning()
      wait(0)
    }
    verify(shownBubbles().length < t.count, "some bubbles are out of view")
    screen.model.drawer.open(screen.state.idOf("Weekend trip to the mountains"))
    tryCompare(t, "count", 1)
    waitForRendering(t)
    compare(shownBubbles().length, 1, "only the open conversation's bubble shows")
  }
}
