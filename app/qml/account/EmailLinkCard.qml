// The e-mail linking card: the linked address once verified, otherwise the
// two steps (address with its confirmation, then the 8-digit code).
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Rectangle {
  id: card
  objectName: "emailLinkCard"
  required property AccountActionsModel account
  // The settings page's own switch, which the card follows at once.
  property bool darkMode: false
  readonly property color textColor: Theme.inMode("onSurface", darkMode)
  Layout.fillWidth: true
  implicitHeight: content.implicitHeight + 32
  radius: Theme.radiusLarge
  color: Theme.inMode("surfaceVariant", darkMode)
  border.width: account.linked ? 2 : 0
  border.color: Theme.success
  // Linked, the card has no control: Tab stops on it so a reader hears it.
  activeFocusOnTab: account.linked
  Accessible.role: account.linked ? Accessible.StaticText : Accessible.Grouping
  Accessible.name: account.linked ? "Email Linked: " + account.linkedEmail : "Link an email address"
  Accessible.focusable: account.linked

  // The keys follow the steps: to the code field once the code is sent,
  // and to the card once it is linked and the alert that says so has gone
  // (the button that had them went with the step).
  readonly property bool codeStep: !account.linked && account.codeSent
  onCodeStepChanged: if (codeStep) Qt.callLater(() => codeField.forceActiveFocus()) // qmllint disable type
  readonly property bool isLinked: account.linked
  onIsLinkedChanged: if (isLinked) linkedKeys.start()
  function keysInAPopup() {
    const item = card.Window.activeFocusItem
    for (let p = item; p; p = p.parent)
      if (p === card.Overlay.overlay)
        return true
    return false
  }
  Timer {
    id: linkedKeys
    interval: 100
    repeat: true
    onTriggered: {
      if (!card.isLinked) {
        stop()
      } else if (!card.keysInAPopup()) {
        stop()
        card.forceActiveFocus()
      }
    }
  }

  Rectangle { // the keyboard focus
    anchors.fill: parent
    anchors.margins: -3
    visible: card.activeFocus
    color: "transparent"
    radius: 15
    border.width: 2
    border.color: Theme.focusRing
  }

  ColumnLayout {
    id: content
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.top: parent.top
    anchors.margins: Theme.spacingXl
    spacing: Theme.spacingLg

    // Linked: final, nothing to change.
    RowLayout {
      objectName: "linkedForm"
      visible: card.account.linked
      spacing: Theme.spacingMd
      Label {
        text: "✔"
        color: Theme.success
        font.pixelSize: Theme.fontTitle
      }
      Label {
        text: "Email Linked"
        color: Theme.success
        font.pixelSize: Theme.fontSubtitle
        font.bold: true
      }
    }
    Label {
      objectName: "linkedAddress"
      visible: card.account.linked
      Layout.fillWidth: true
      text: card.account.linkedEmail
      textFormat: Text.PlainText
      color: card.textColor
      elide: Text.ElideMiddle
    }

    Rectangle {
      objectName: "emailErrorBox"
      visible: !card.account.linked && card.account.emailError.length > 0
      Layout.fillWidth: true
      implicitHeight: errorText.implicitHeight + 16
      radius: Theme.radiusMedium
      color: Theme.inMode("errorContainer", card.darkMode)
      Label {
        id: errorText
        objectName: "emailError"
        anchors.fill: parent
        anchors.margins: Theme.spacingMd
        text: card.account.emailError
        textFormat: Text.PlainText
        color: Theme.error
        wrapMode: Text.Wrap
      }
    }

    // Step 1: the address.
    ColumnLayout {
      objectName: "addressStep"
      visible: !card.account.linked && !card.account.codeSent
      Layout.fillWidth: true
      spacing: Theme.spacingLg
      TextField {
        objectName: "emailField"
        Accessible.name: "Email address"
        Layout.fillWidth: true
        placeholderText: "Your email address"
        text: card.account.email
        onTextEdited: card.account.email = text
        enabled: !card.account.busy
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
      }
      Rectangle {
        Layout.fillWidth: true
        implicitHeight: warning.implicitHeight + 16
        radius: Theme.radiusMedium
        color: Theme.inMode("warningContainer", card.darkMode)
        border.color: Theme.warning
        RowLayout {
          id: warning
          anchors.fill: parent
          anchors.margins: Theme.spacingMd
          spacing: Theme.spacingMd
          Label {
            Layout.alignment: Qt.AlignTop
            text: "⚠"
            color: Theme.warning
            font.pixelSize: Theme.fontSubtitle
          }
          Label {
            Layout.fillWidth: true
            text: "Once verified, this email is permanently linked and cannot be changed."
            color: Theme.inMode("onWarningContainer", card.darkMode)
            wrapMode: Text.Wrap
          }
        }
      }
      RowLayout {
        Layout.fillWidth: true
        // Room for the box's focus ring before its label.
        spacing: Theme.spacingSm
        CheckBox {
          objectName: "confirmBox"
          Accessible.name: "I understand this email will be permanently stored"
          checked: card.account.confirmedPermanent
          onToggled: card.account.confirmedPermanent = checked
        }
        Label {
          objectName: "confirmLabel"
          Layout.fillWidth: true
          text: "I understand this email will be permanently stored"
          color: card.textColor
          wrapMode: Text.Wrap
          MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.account.confirmedPermanent = !card.account.confirmedPermanent
          }
        }
      }
      Button {
        objectName: "sendCodeButton"
        Accessible.name: "Send Verification Code"
        Layout.fillWidth: true
        text: card.account.busy ? "" : "Send Verification Code"
        font.capitalization: Font.MixedCase
        Material.background: Theme.primary
        Material.foreground: Theme.onPrimary
        onClicked: if (!card.account.busy) card.account.sendVerificationCode()
        BusyIndicator {
          anchors.centerIn: parent
          running: card.account.busy
          visible: running
          height: parent.height - 12
          width: height
          Material.accent: Theme.onPrimary
        }
      }
    }

    // Step 2: the code.
    ColumnLayout {
      objectName: "codeStep"
      visible: !card.account.linked && card.account.codeSent
      Layout.fillWidth: true
      spacing: Theme.spacingLg
      Label {
        objectName: "codePrompt"
        Layout.fillWidth: true
        text: card.account.codePrompt
        textFormat: Text.PlainText
        color: card.textColor
        wrapMode: Text.Wrap
      }
      TextField {
        id: codeField
        objectName: "codeField"
        Accessible.name: "Verification code"
        Layout.fillWidth: true
        placeholderText: "00000000"
        horizontalAlignment: TextInput.AlignHCenter
        font.pixelSize: Theme.fontHeadline
        font.letterSpacing: 8
        maximumLength: 8
        inputMethodHints: Qt.ImhDigitsOnly
        text: card.account.code
        onTextEdited: card.account.code = text
        enabled: !card.account.busy
        // Return verifies, as the button below does.
        onAccepted: if (!card.account.busy) card.account.verifyAndLinkEmail()
      }
      Button {
        objectName: "verifyButton"
        Accessible.name: "Verify & Link Email"
        Layout.fillWidth: true
        text: card.account.busy ? "" : "Verify && Link Email"
        font.capitalization: Font.MixedCase
        Material.background: Theme.primary
        Material.foreground: Theme.onPrimary
        onClicked: if (!card.account.busy) card.account.verifyAndLinkEmail()
        BusyIndicator {
          anchors.centerIn: parent
          running: card.account.busy
          visible: running
          height: parent.height - 12
          width: height
          Material.accent: Theme.onPrimary
        }
      }
      Button {
        objectName: "differentEmailButton"
        Accessible.name: "Use Different Email"
        Layout.fillWidth: true
        text: "Use Different Email"
        font.capitalization: Font.MixedCase
        flat: true
        enabled: !card.account.busy
        onClicked: card.account.useDifferentEmail()
      }
    }
  }
}
