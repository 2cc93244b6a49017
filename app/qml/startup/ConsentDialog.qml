// The crash-report consent question. It opens and closes with its model;
// a tap outside or Escape does not close it, only an answer does. Place it
// anywhere in the root view: the dialog and its notice live in the
// window's overlay.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Item {
  id: root
  required property ConsentDialogModel model

  ThemedDialog {
    id: dialog
    objectName: "consentDialog"
    closePolicy: Popup.NoAutoClose
    visible: root.model.open
    // The keys start on "No Thanks": consent is given only by choosing it,
    // never by a stray Return; Return presses the button that has them.
    initialFocus: declineButton
    title: root.model.title
    width: Math.min(440, (parent ? parent.width : 440) - 48)

    Column {
      width: dialog.availableWidth
      spacing: Theme.spacingLg

      Label {
        objectName: "consentText"
        width: parent.width
        text: root.model.text
        wrapMode: Text.Wrap
        color: dialog.Material.foreground
      }
      LinkText {
        objectName: "privacyLink"
        text: root.model.linkText
        color: dialog.Material.primary
        onActivated: root.model.openPrivacyPolicy()
      }
    }

    footer: DialogButtonBox {
      alignment: Qt.AlignRight
      Button {
        id: declineButton
        objectName: "consentDecline"
        text: root.model.declineText
        flat: true
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: root.model.decline()
      }
      Button {
        objectName: "consentAllow"
        text: root.model.allowText
        highlighted: true
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        // The dark theme's lighter accent leaves the white label unreadable:
        // the filled button keeps the full blue in both themes.
        Material.accent: Theme.primary
        onClicked: root.model.allow()
      }
    }
  }

  // Over the bottom of the window, above the dialog; the overlay is the one
  // of this item's window (the bar has none until it is placed there).
  NoticeBar {
    parent: root.Overlay.overlay
    notices: root.model.notices
    x: 16
    y: parent ? parent.height - height - 16 : 0
    width: parent ? parent.width - 32 : 0
  }
}
