// The window's root: one navigation stack that shows the starting page,
// then home (or onboarding), with the sheets and dialogs that home opens.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Page {
  id: root
  objectName: "rootView"
  required property RootViewModel model
  // The window's frame, no page of its own: a reader meets the page shown.
  Accessible.ignored: true

  Material.theme: Theme.darkMode ? Material.Dark : Material.Light

  // Behind the pages is the window's own colour, not a rectangle that a
  // page covers whole and every frame would draw again.
  background: null
  WindowBackground { page: root }

  function pageComponent(page) {
    if (page === "home") return homePage
    if (page === "onboarding") return onboardingPage
    if (page === "error") return errorPage
    return startingPage
  }
  function showPage(page) {
    stack.clear(StackView.Immediate)
    stack.push(pageComponent(page), {}, StackView.Immediate)
  }

  // What a reader says first when the keys come into the window: the app's
  // name, as a pane. The stack itself stays silent: its own role is a
  // nameless "layered pane", which it sets again whenever a reader starts.
  Item {
    objectName: "appPane"
    anchors.fill: parent
    Accessible.role: Accessible.Pane
    Accessible.name: "Orvel AI"
    StackView {
      id: stack
      objectName: "navigation"
      Accessible.ignored: true
      anchors.fill: parent
      Component.onCompleted: root.showPage(root.model.page)
    }
  }
  Connections {
    target: root.model
    function onPageChanged() { root.showPage(root.model.page) }
  }

  Component {
    id: startingPage
    StartingPage { model: root.model.starting }
  }

  Component {
    id: homePage
    HomeScreen {
      id: home
      model: root.model.home
      onAttachRequested: attachmentSheet.open()
      onHelpRequested: stack.push(helpPage, { model: root.model.makeHelp() })
      onSettingsRequested: stack.push(settingsPage, { model: root.model.makeSettings() })
      Connections {
        target: home.model
        function onModelPickerRequested() { pickerSheet.open() }
      }
      Connections {
        target: root.model.attachments
        function onFocusMessageFieldRequested() { home.composerBar.field.forceActiveFocus() }
        function onScrollToBottomRequested() { home.scrollToBottom() }
      }
      // The field has the focus when home shows, and again after a sheet.
      StackView.onActivated: home.composerBar.field.forceActiveFocus()
    }
  }

  Component {
    id: onboardingPage
    OnboardingScreen {
      id: onboarding
      model: root.model.makeOnboarding()
      Component.onDestruction: root.model.release(onboarding.model)
    }
  }

  // Pages pushed over home; each releases its model when it goes.
  Component {
    id: helpPage
    FaqScreen {
      id: help
      Connections {
        target: help.model
        function onCloseRequested() { stack.pop() }
      }
      Component.onDestruction: root.model.release(help.model)
    }
  }
  Component {
    id: settingsPage
    SettingsScreen {
      id: settings
      Connections {
        target: settings.model
        function onCloseRequested() { stack.pop() }
      }
      Component.onDestruction: root.model.release(settings.model)
    }
  }

  Component {
    id: errorPage
    ErrorView { model: root.model.errorView }
  }

  // Shown once, after the first frame of home, until answered.
  ConsentDialog { model: root.model.consent }

  ModelPickerSheet {
    id: pickerSheet
    launcher: root.model.picker
  }
  AttachmentSheet {
    id: attachmentSheet
    objectName: "attachmentSheet"
    accessibleName: "Attach file or image"
    controller: root.model.attachments
  }
  AttachmentDialogs {
    dialogs: root.model.attachmentDialogs
    controller: root.model.attachments
  }

  // Above every page, sheet and dialog: in the window's overlay once the
  // view is in its window (the root is made before it). A binding, since
  // the root's overlay is known only after its window changed: read in
  // that change's own handler it is still none, and a ring left in the
  // root is drawn under every popup.
  FocusRing {
    id: focusRing
    parent: root.Overlay.overlay ? root.Overlay.overlay : root
  }
}
