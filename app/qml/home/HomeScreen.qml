// The main screen: the app bar, the drawer with the conversations, the
// transcript and the composer, the window's notice bar, and the dialogs of
// the conversation flows. Everything it shows comes from its model.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Page {
  id: screen
  objectName: "homeScreen"
  required property HomeScreenModel model
  // What a reader calls the page (the app bar names the model).
  title: "Chat"
  Accessible.name: title
  property alias drawer: drawer
  property alias composerBar: composerBar
  property alias transcript: transcript
  property alias deleteDialog: deleteDialog
  property alias feedbackSheet: feedbackSheet
  signal attachRequested()
  signal helpRequested()
  signal settingsRequested()

  Material.theme: Theme.darkMode ? Material.Dark : Material.Light

  Binding { target: screen.model; property: "darkMode"; value: Theme.darkMode }

  // The screen's background is the window's own colour (also where the
  // screen is shown on its own, as in tests and samples).
  background: null
  WindowBackground { page: screen }

  // Keys that reach the screen while the focus is on something other than
  // the message field (Tab, the drawer's search field).
  function handleScreenKey(event) {
    if (composerBar.field.activeFocus)
      return
    const action = ComposerKeys.screenAction(event.key, event.modifiers)
    if (action === ComposerKeys.Send) {
      screen.model.composer.send()
    } else if (action === ComposerKeys.NewConversation) {
      screen.model.newConversation.start()
    } else if (action === ComposerKeys.ReleaseFocus) {
      keyboardScope.forceActiveFocus()
    } else {
      return
    }
    event.accepted = true
  }

  function scrollToBottom() { scrollTimer.restart() }

  // Ctrl+N from whichever control of the screen has the keys (the app bar's
  // buttons too); a modal popup above blocks it.
  Shortcut {
    sequence: "Ctrl+N"
    enabled: screen.visible
    onActivated: screen.model.newConversation.start()
  }

  // The keys are nowhere (the control that had them went or was disabled):
  // they go back to the message field. Keys on the screen's own scope (after
  // Escape) or in a popup stay where they are.
  function keysLost() {
    const item = screen.Window.activeFocusItem
    if (!item)
      return true
    for (let p = screen; p; p = p.parent)
      if (p === item)
        return true
    return false
  }
  function keysBackIfLost() {
    if (screen.visible && screen.keysLost())
      composerBar.field.forceActiveFocus()
  }
  Connections {
    target: screen.model.composer
    function onChanged() { Qt.callLater(screen.keysBackIfLost) } // qmllint disable type
  }

  // Where the composer starts in the window, for the notice bar above it.
  readonly property real composerTop: {
    composerBar.y; composerBar.height; noticeRoom.height; screen.height; screen.y
    return composerBar.mapToItem(null, 0, 0).y
  }

  header: ToolBar {
    id: appBar
    objectName: "appBar"
    Material.foreground: Theme.onSurface
    Material.background: Theme.surface
    // The bar's shadow is a fixed gradient: the style's elevation shadow is
    // blurred by shaders and costs a quarter of every frame while the
    // transcript scrolls where the window is drawn in software.
    background: Rectangle {
      implicitHeight: 48
      color: appBar.Material.toolBarColor
      Rectangle {
        y: parent.height
        width: parent.width
        height: 10
        gradient: Gradient {
          GradientStop { position: 0.0; color: Theme.appBarShadow0 }
          GradientStop { position: 0.2; color: Theme.appBarShadow1 }
          GradientStop { position: 0.4; color: Theme.appBarShadow2 }
          GradientStop { position: 0.6; color: Theme.appBarShadow3 }
          GradientStop { position: 0.8; color: Theme.appBarShadow4 }
          GradientStop { position: 1.0; color: Theme.appBarShadow5 }
        }
      }
    }
    RowLayout {
      anchors.fill: parent
      ToolButton {
        objectName: "drawerButton"
        // A click leaves the keyboard in the message field.
        focusPolicy: Qt.TabFocus
        text: "☰"
        Accessible.name: "Open conversations"
        font.pixelSize: Theme.fontTitle
        onClicked: drawer.open()
      }
      ToolButton {
        objectName: "titleButton"
        focusPolicy: Qt.TabFocus
        Layout.fillWidth: true
        text: screen.model.title + "  ▾"
        font.pixelSize: Theme.fontBarTitle
        font.bold: true
        font.capitalization: Font.MixedCase
        Accessible.name: "Select model: " + screen.model.title
        onClicked: screen.model.modelPickerRequested()
      }
      ToolButton {
        objectName: "newConversationButton"
        focusPolicy: Qt.TabFocus
        text: "+"
        Accessible.name: "New conversation"
        font.pixelSize: Theme.fontHeadline
        ToolTip.visible: hovered
        ToolTip.text: "New conversation"
        onClicked: screen.model.newConversation.start()
      }
    }
  }

  // A plain item, not a focus scope: taking the focus here takes it from
  // the message field inside.
  Item {
    id: keyboardScope
    objectName: "keyboardScope"
    anchors.fill: parent
    focus: true
    activeFocusOnTab: false
    Keys.onPressed: (event) => screen.handleScreenKey(event)

    ColumnLayout {
      anchors.fill: parent
      spacing: 0

      ListView {
        id: transcript
        objectName: "transcript"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        // Row 0 is the newest message, drawn at the bottom.
        verticalLayoutDirection: ListView.BottomToTop
        model: screen.model.messages
        // Bubbles scrolled out are kept for the ones scrolled in: scrolling
        // then makes (and leaves for the script engine to collect) next to
        // nothing. A pooled bubble hides itself; another conversation
        // empties the pool.
        reuseItems: true
        // No current row: a list with one keeps that row's bubble alive
        // wherever the view is, and moves an invisible default highlight
        // after it each time rows are added above it, which asks for
        // frames that show nothing new. Only while the keyboard is in the
        // transcript is a message current: Tab reaches the list, the
        // newest message takes the keys and Up and Down walk the others.
        currentIndex: -1
        activeFocusOnTab: count > 0
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        Accessible.role: Accessible.List
        Accessible.name: "Messages"
        onActiveFocusChanged: {
          if (activeFocus && currentIndex < 0 && count > 0)
            currentIndex = 0
          else if (!activeFocus)
            currentIndex = -1
        }
        spacing: Theme.spacingXxs
        topMargin: Theme.spacingMd
        bottomMargin: Theme.spacingMd
        ScrollBar.vertical: ScrollBar {}
        // Kept on the newest message while the user has not scrolled away,
        // also when the composer grows and the list gets shorter.
        property bool stickToBottom: true
        onMovementEnded: stickToBottom = atYEnd
        onHeightChanged: if (stickToBottom) Qt.callLater(positionViewAtBeginning) // qmllint disable type
        onCountChanged: if (stickToBottom) Qt.callLater(positionViewAtBeginning) // qmllint disable type
        delegate: MessageBubble {
          width: ListView.view.width
          fontSize: screen.model.messages.fontSize
          maxBubbleWidth: screen.width * 0.75
          onNotice: (text, kind, durationMs) => screen.model.notices.post(text, kind, durationMs)
          onCopyRequested: if (screen.model.messages.copyText(index)) screen.model.notices.post("Copied to clipboard", "success", 2000)
          onKeysReleased: composerBar.field.forceActiveFocus()
          onRetryDownloadRequested: {
            screen.model.retryDownload()
            composerBar.field.forceActiveFocus()
          }
        }
        Connections {
          target: screen.model.messages
          function onListKeyChanged() {
            transcript.reuseItems = false
            transcript.reuseItems = true
            transcript.stickToBottom = true
            transcript.positionViewAtBeginning()
          }
        }
        NumberAnimation {
          id: scrollAnimation
          target: transcript
          property: "contentY"
          duration: 300
          easing.type: Easing.OutCubic
        }
      }

      // The notice bar's place, which the transcript gives up while a
      // notice shows: the bar (in the window's overlay) lies over this room,
      // never over the composer.
      Item {
        id: noticeRoom
        Layout.fillWidth: true
        Layout.preferredHeight: noticeBar.visible ? noticeBar.height + 8 : 0
      }

      ComposerBar {
        id: composerBar
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacingMd
        Layout.rightMargin: Theme.spacingMd
        Layout.topMargin: Theme.spacingXs
        Layout.bottomMargin: Math.max(8, screen.height * 0.05)
        composer: screen.model.composer
        onAttachRequested: screen.attachRequested()
        onReleaseFocus: keyboardScope.forceActiveFocus()
        onNewConversationRequested: screen.model.newConversation.start()
      }
    }
  }

  // A reply in every font a reply uses, drawn once where nothing shows
  // (a clip of no size) and let go two frames later: the glyph caches are
  // then full before the first code block or heading scrolls into view,
  // instead of filling inside that frame. Again when the text size changes.
  Item {
    width: 0
    height: 0
    clip: true
    Accessible.ignored: true
    Loader {
      id: glyphWarmup
      property real drawnSize: 0
      property int framesDrawn: 0
      active: drawnSize !== screen.model.messages.fontSize
      onActiveChanged: framesDrawn = 0
      sourceComponent: MessageBubble {
        width: screen.width
        isUser: false
        timeText: ""
        blocks: screen.model.messages.glyphWarmup
        fontSize: screen.model.messages.fontSize
        maxBubbleWidth: screen.width * 0.75
        copyable: false
        downloadRetry: false
        streaming: false
        index: -1
      }
      Connections {
        target: glyphWarmup.active ? screen.Window.window : null
        function onFrameSwapped() {
          if (++glyphWarmup.framesDrawn >= 2)
            glyphWarmup.drawnSize = screen.model.messages.fontSize
        }
      }
    }
  }

  // A reply that has streamed in is read out, wherever the keys are.
  Announcer {
    id: replyAnnouncement
    objectName: "replyAnnouncement"
    Connections {
      target: screen.model.messages
      function onReplyFinished(spokenText) { replyAnnouncement.say(spokenText) }
    }
  }

  Timer {
    id: scrollTimer
    interval: 100
    onTriggered: {
      const from = transcript.contentY
      transcript.positionViewAtBeginning()
      const to = transcript.contentY
      transcript.contentY = from
      scrollAnimation.from = from
      scrollAnimation.to = to
      scrollAnimation.restart()
      transcript.stickToBottom = true
    }
  }
  Connections {
    target: screen.model.composer
    function onSent() { screen.scrollToBottom() }
  }

  ConversationDrawer {
    id: drawer
    objectName: "drawer"
    sections: screen.model.sections
    controller: screen.model.drawer
    onOptionsRequested: (id) => optionsSheet.show(id)
    onDeleteRequested: (id) => screen.confirmDelete(id)
    onFeedbackRequested: feedbackSheet.open()
    onHelpRequested: screen.helpRequested()
    onSettingsRequested: screen.settingsRequested()
    onScreenKey: (event) => screen.handleScreenKey(event)
  }

  function confirmDelete(id) {
    deleteDialog.conversationId = id
    deleteDialog.text = screen.model.drawer.deleteQuestion(id)
    deleteDialog.open()
  }

  BottomSheet {
    id: optionsSheet
    objectName: "optionsSheet"
    accessibleName: "Conversation options"
    property string conversationId
    // Read as it opens: the entry names what a tap will do.
    property bool pinned: false
    function show(id) {
      conversationId = id
      pinned = screen.model.drawer.isPinned(id)
      open()
    }
    MenuEntry {
      objectName: "pinOption"
      width: parent.width
      text: optionsSheet.pinned ? "⚐  Unpin" : "⚑  Pin"
      Accessible.name: optionsSheet.pinned ? "Unpin" : "Pin"
      onClicked: {
        optionsSheet.close()
        screen.model.drawer.togglePin(optionsSheet.conversationId)
      }
    }
    MenuEntry {
      objectName: "deleteOption"
      width: parent.width
      text: "✕  Delete"
      Accessible.name: "Delete"
      Material.foreground: Theme.error
      onClicked: {
        optionsSheet.close()
        screen.confirmDelete(optionsSheet.conversationId)
      }
    }
  }

  MessageDialog {
    id: deleteDialog
    objectName: "deleteDialog"
    property string conversationId
    title: "Delete Conversation"
    acceptText: "Delete"
    destructive: true
    onChosen: screen.model.drawer.remove(conversationId)
  }

  MessageDialog {
    id: noModelDialog
    objectName: "noModelDialog"
    title: "No AI Service Selected"
    text: "Please select an AI service from the dropdown menu before starting a conversation."
    cancelText: ""
    acceptText: "OK"
  }

  MessageDialog {
    id: newConversationDialog
    objectName: "newConversationDialog"
    title: "Start New Conversation"
    text: "Are you sure you want to start a new conversation? This will clear the current chat."
    acceptText: "Start New"
    // Once it has closed, the keys go to the new conversation's field.
    onChosen: {
      focusAfterClose = composerBar.field
      screen.model.newConversation.confirm()
    }
  }

  Connections {
    target: screen.model.newConversation
    function onNoModelAlertRequested() { noModelDialog.open() }
    function onConfirmationRequested() { newConversationDialog.open() }
    // The keys go to the new conversation's message field.
    function onFinished() { if (!newConversationDialog.visible) composerBar.field.forceActiveFocus() }
  }

  FeedbackSheet {
    id: feedbackSheet
    feedback: screen.model.feedback
  }

  // Moved into the window's overlay once the screen is in a window (a page
  // may be made before its window).
  function placeNoticeBar() { noticeBar.parent = Overlay.overlay ? Overlay.overlay : screen }
  Component.onCompleted: placeNoticeBar()
  Window.onWindowChanged: placeNoticeBar()

  // In the window's overlay above every sheet, dialog and viewer, so a
  // notice raised while one is open (or as one closes) shows; only while
  // home is the page shown.
  // It covers no control: it stands above the composer (in the room the
  // transcript leaves), above an open sheet of this screen, and beside or
  // under the open drawer.
  NoticeBar {
    id: noticeBar
    notices: screen.model.notices
    visible: notices.visible && screen.visible
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: Theme.spacingMd
    // Beside the open drawer where there is room for it, else under the
    // drawer, which then hides it until it closes.
    readonly property bool besideDrawer: screen.width - drawer.width >= 280
    z: drawer.position > 0 && !besideDrawer ? -1 : 1000
    anchors.leftMargin: Theme.spacingMd + (besideDrawer ? drawer.position * drawer.width : 0)
    anchors.bottomMargin: feedbackSheet.visible ? 8 + feedbackSheet.height
                        : optionsSheet.visible ? 8 + optionsSheet.height
                        : (parent ? parent.height : screen.height) - screen.composerTop + composerBar.Layout.topMargin
    onActionTriggered: composerBar.field.forceActiveFocus()
  }
}
