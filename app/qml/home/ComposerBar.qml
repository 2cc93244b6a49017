// The composer strip: the pending attachment, the attach button, the growing
// message field with its hint, and the send or stop button.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvel

Column {
  id: bar
  required property ComposerModel composer
  property alias field: messageField
  signal attachRequested()
  signal releaseFocus()
  signal newConversationRequested()
  spacing: Theme.spacingSm

  Connections {
    target: bar.composer
    function onFieldCleared() { messageField.clear() }
    function onFocusRequested() { messageField.forceActiveFocus() }
  }

  Rectangle { // the pending attachment
    objectName: "attachmentChip"
    visible: bar.composer.hasAttachment
    x: 12
    width: Math.min(chipRow.implicitWidth + 16, bar.width - 24)
    height: 32
    radius: Theme.radiusXLarge
    color: Theme.chip
    Row {
      id: chipRow
      anchors.verticalCenter: parent.verticalCenter
      x: 10
      spacing: Theme.spacingSm
      PaperclipIcon { color: bar.Material.foreground; anchors.verticalCenter: parent.verticalCenter }
      Label {
        objectName: "attachmentName"
        text: bar.composer.attachmentName
        elide: Text.ElideMiddle
        width: Math.min(implicitWidth, bar.width - 110)
        anchors.verticalCenter: parent.verticalCenter
      }
      ToolButton {
        objectName: "removeAttachment"
        text: "✕"
        Accessible.name: "Remove attachment"
        implicitWidth: 28
        implicitHeight: 28
        anchors.verticalCenter: parent.verticalCenter
        // The button goes with the chip: the keys go back to the field.
        onClicked: {
          bar.composer.clearAttachment()
          messageField.forceActiveFocus()
        }
      }
    }
  }

  RowLayout { // a reply runs in another conversation: where, and the way there
    objectName: "runningElsewhere"
    visible: bar.composer.runningElsewhere
    // Said to a reader as it shows.
    onVisibleChanged: if (visible) elsewhereAnnouncer.say(bar.composer.runningElsewhereText)
    Announcer { id: elsewhereAnnouncer }
    x: 12
    width: bar.width - 24
    spacing: Theme.spacingMd
    Label {
      objectName: "runningElsewhereText"
      text: bar.composer.runningElsewhereText
      color: Theme.mutedText
      elide: Text.ElideRight
      Layout.fillWidth: true
      Accessible.role: Accessible.StaticText
      Accessible.name: text
    }
    Button {
      objectName: "goToRunningReply"
      text: "Go there"
      flat: true
      focusPolicy: Qt.TabFocus
      Accessible.name: "Go to the conversation being written"
      // The button goes once the conversation opens: the keys go to its field.
      onClicked: {
        bar.composer.goToRunningReply()
        messageField.forceActiveFocus()
      }
    }
  }

  RowLayout {
    width: bar.width
    spacing: Theme.spacingXs

    RoundButton {
      objectName: "attachButton"
      // Clicks leave the keyboard in the message field; a button that
      // took it would drop it when it is disabled (while a reply comes).
      focusPolicy: Qt.TabFocus
      flat: true
      PaperclipIcon {
        anchors.centerIn: parent
        width: 20
        height: 20
        color: parent.enabled ? parent.Material.foreground : parent.Material.hintTextColor
      }
      enabled: !bar.composer.busy
      Accessible.name: "Attach"
      Accessible.description: "Attach file or image"
      ToolTip.visible: hovered
      ToolTip.text: "Attach file or image"
      Layout.alignment: Qt.AlignBottom
      onClicked: bar.attachRequested()
    }

    ScrollView {
      id: fieldScroll
      // Only a frame for the field: a reader meets the field, not a
      // nameless panel around it.
      Accessible.ignored: true
      Layout.fillWidth: true
      Layout.preferredHeight: Math.min(messageField.implicitHeight, 200)
      Layout.alignment: Qt.AlignBottom
      TextArea {
        id: messageField
        objectName: "messageField"
        // Never disabled, also while it cannot send (a reply comes, no
        // model): a disabled field drops the keys, which then land nowhere.
        // What is typed meanwhile waits for the next send; a read-only field
        // would also swallow the window's shortcuts (Ctrl+Q).
        placeholderText: bar.composer.hint
        wrapMode: TextArea.Wrap
        Accessible.name: "Message"
        onTextChanged: bar.composer.text = text
        Keys.onPressed: (event) => {
          const action = ComposerKeys.fieldAction(event.key, event.modifiers)
          if (action === ComposerKeys.Send) {
            event.accepted = true
            bar.composer.send()
          } else if (action === ComposerKeys.ReleaseFocus) {
            event.accepted = true
            bar.releaseFocus()
          } else if (action === ComposerKeys.NewConversation) {
            event.accepted = true
            bar.newConversationRequested()
          } else if (action === ComposerKeys.FocusNext || action === ComposerKeys.FocusPrevious) {
            // On to the next control, as in any form: no tab characters.
            event.accepted = true
            const forward = action === ComposerKeys.FocusNext
            const next = messageField.nextItemInFocusChain(forward)
            if (next && next !== messageField)
              next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
          }
        }
      }
    }

    RoundButton {
      id: actionButton
      objectName: "actionButton"
      focusPolicy: Qt.TabFocus
      readonly property bool stop: bar.composer.showStop
      text: stop ? "■" : "↑"
      Accessible.name: stop ? "Stop" : "Send"
      font.pixelSize: Theme.fontLarge
      font.bold: true
      enabled: stop || bar.composer.canSend
      highlighted: true
      // Colours, not palette names: the dark theme would lighten blue under
      // the white arrow.
      Material.accent: stop ? Theme.error : Theme.primary
      Layout.alignment: Qt.AlignBottom
      // Stop turns into a Send that may be disabled: the keys go to the field.
      onClicked: {
        if (stop) bar.composer.stop()
        else bar.composer.send()
        messageField.forceActiveFocus()
      }
    }
  }
}
