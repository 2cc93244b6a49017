// The feedback sheet: a few lines of text sent as an e-mail.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

BottomSheet {
  id: sheet
  objectName: "feedbackSheet"
  accessibleName: "Send Feedback"
  required property FeedbackSheetModel feedback
  property alias text: feedbackText.text
  initialFocus: feedbackText
  onClosed: feedbackText.clear()

  Label {
    width: parent.width
    horizontalAlignment: Text.AlignHCenter
    text: "Send Feedback"
    font.pixelSize: Theme.fontLarge
    font.bold: true
    bottomPadding: Theme.spacingMd
  }
  ScrollView {
    // Only a frame for the field: no nameless panel for a reader.
    Accessible.ignored: true
    x: 16
    width: parent.width - 32
    height: Math.min(Math.max(feedbackText.implicitHeight, 90), 140)
    TextArea {
      id: feedbackText
      objectName: "feedbackText"
      placeholderText: "Tell us what's on your mind…"
      wrapMode: TextArea.Wrap
      Accessible.name: "Feedback"
    }
  }
  Row {
    anchors.right: parent.right
    anchors.rightMargin: Theme.spacingLg
    spacing: Theme.spacingXs
    DialogButton {
      objectName: "feedbackCancel"
      text: "Cancel"
      onClicked: sheet.close()
    }
    DialogButton {
      objectName: "feedbackSend"
      text: "Send"
      enabled: sheet.feedback.canSend(feedbackText.text)
      onClicked: if (sheet.feedback.send(feedbackText.text)) sheet.close()
    }
  }
}
