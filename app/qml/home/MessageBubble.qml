// One transcript entry: a rounded bubble on the sender's side holding the
// message's blocks, and its time below; under a text reply, Copy puts its
// whole text on the clipboard; under a reply whose download failed, Retry
// download fetches its output again. The transcript reuses bubbles that scroll out
// of view for the ones that scroll in: a pooled bubble is hidden, and what it
// shows comes from its roles alone.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Item {
  id: entry
  required property bool isUser
  required property string timeText
  required property MessageBlocksModel blocks
  required property real fontSize
  required property real maxBubbleWidth
  required property bool copyable
  required property bool downloadRetry
  required property bool streaming
  required property int index
  // A media view's notice, for the window's notice bar.
  signal notice(string text, string kind, int durationMs)
  signal copyRequested()
  signal retryDownloadRequested()
  // A control in the bubble went when pressed: the keys go to the message field.
  signal keysReleased()

  readonly property color fill: isUser ? Theme.userBubble : Theme.aiBubble
  readonly property color textColor: isUser ? Theme.userBubbleText : Theme.aiBubbleText
  readonly property real contentMax: maxBubbleWidth - 32

  height: column.height + 12

  // One item for a screen reader: who wrote it and what it says. The
  // transcript takes Tab and walks its messages with the arrow keys; the
  // message it is on has the keyboard.
  objectName: "message"
  Accessible.role: Accessible.ListItem
  // A delegate reads its model only while it has one (a bubble on its way
  // out may have none).
  Accessible.name: entry.blocks ? entry.blocks.spokenText : ""
  // The glyph warm-up's bubble (no row) is no message.
  Accessible.ignored: entry.index < 0
  Accessible.focusable: true
  focus: entry.ListView.isCurrentItem

  ListView.onPooled: visible = false
  ListView.onReused: visible = true

  // Sides are set by position, not anchors: a reused bubble moves between a
  // question and a reply, and swapping anchors stretches an item across
  // both sides for a moment and leaves it that wide.
  Column {
    id: column
    x: entry.isUser ? entry.width - width - 12 : 12
    y: 6
    spacing: Theme.spacingXs

    Item {
      id: bubble
      objectName: "bubble"
      width: Math.max(blockColumn.width + 32, 48)
      height: Math.max(blockColumn.height + 20, 36)
      x: entry.isUser ? column.width - width : 0

      Rectangle { // a light shadow: the fill covers all of it but its lower
        // edge, so only that part is drawn
        width: parent.width
        height: Math.min(parent.height, 2 * radius)
        y: parent.height - height + 1
        radius: Theme.radiusBubble
        color: Theme.shadow
        opacity: Theme.darkMode ? 0.25 : 0.08
      }
      Rectangle {
        anchors.fill: parent
        radius: Theme.radiusBubble
        color: entry.fill
      }
      Rectangle { // the sender's bottom corner is sharper
        width: 20
        height: 20
        x: entry.isUser ? parent.width - width : 0
        y: parent.height - height
        radius: 5
        color: entry.fill
      }
      Column {
        id: blockColumn
        x: 16
        y: 10
        spacing: Theme.spacingSm
        Repeater {
          model: BubbleBlocksModel {
            source: entry.blocks
          }
          delegate: Item {
            id: block
            // What this view shows, changed in place as the bubble moves
            // between messages; its texts stay in C++.
            required property BubbleBlock content
            // A spare view the bubble keeps for a longer message.
            visible: content.shown
            width: content.isMedia ? mediaBox.width : content.isCode ? codeBox.width : textView.width
            height: content.isMedia ? mediaBox.height : content.isCode ? codeBox.height : textView.height

            // Code sits on its box; prose and code share one text view.
            Rectangle {
              id: codeBox
              visible: block.content.isCode
              radius: Theme.radiusMedium
              color: Theme.codeBackground
              width: Math.min(textView.implicitWidth + 20, entry.contentMax)
              height: textView.height + 16
            }
            TextEdit {
              id: textView
              objectName: block.content.isCode ? "blockCode" : "blockText"
              visible: !block.content.isMedia
              x: block.content.isCode ? 10 : 0
              y: block.content.isCode ? 8 : 0
              readOnly: true
              selectByMouse: true
              persistentSelection: false
              textFormat: block.content.isCode ? TextEdit.PlainText : TextEdit.RichText
              // Code lines break between words where they can, inside a long one only when it must.
              wrapMode: TextEdit.Wrap
              text: block.content.text
              color: block.content.isCode ? Theme.aiBubbleText : entry.textColor
              selectionColor: entry.isUser ? Theme.selectionOnUser : Theme.selection
              selectedTextColor: Theme.onSelection
              font.family: block.content.isCode ? "monospace" : Qt.application.font.family // qmllint disable type
              font.pixelSize: block.content.isCode ? entry.fontSize * 0.9 : entry.fontSize
              width: block.content.isCode ? codeBox.width - 20 : Math.min(implicitWidth, entry.contentMax)
            }
            // A generated image or video, shown by its own view; the view
            // loads only what the record names, inside the media folders.
            Loader {
              id: mediaBox
              objectName: "blockMedia"
              active: block.content.isMedia
              visible: active
              width: Math.min(320, entry.contentMax)
              height: item ? item.implicitHeight : 0 // qmllint disable type
              sourceComponent: block.content.isVideo ? videoView : imageView
            }
            Component {
              id: imageView
              ImageMessageView {
                width: mediaBox.width
                metadataJson: block.content.metadata
                fallbackUrl: block.content.url
                fontSize: entry.fontSize
                textColor: entry.textColor
                onNotice: (text, kind, durationMs) => entry.notice(text, kind, durationMs)
              }
            }
            Component {
              id: videoView
              VideoMessageView {
                width: mediaBox.width
                metadataJson: block.content.metadata
                fallbackUrl: block.content.url
                fontSize: entry.fontSize
                textColor: entry.textColor
                onNotice: (text, kind, durationMs) => entry.notice(text, kind, durationMs)
                onKeysReleased: entry.keysReleased()
              }
            }
          }
        }
        // A reply that has begun with no text yet.
        TypingIndicator {
          visible: entry.blocks ? entry.blocks.awaitingText : false
          lineText: entry.blocks ? entry.blocks.lineRichText : ""
          fontSize: entry.fontSize
          dotColor: Theme.mutedText
        }
      }
    }
    Row {
      x: entry.isUser ? column.width - width : 0
      spacing: Theme.spacingMd
      Label {
        objectName: "bubbleTime"
        anchors.verticalCenter: parent.verticalCenter
        text: entry.timeText
        font.pixelSize: entry.fontSize * 0.7
        color: Theme.mutedText
      }
      // Shown only under a finished text reply. Kept, hidden, in other
      // bubbles: the transcript moves bubbles between replies and questions
      // as it scrolls, and a button made each time costs a frame's budget.
      ToolButton {
        objectName: "copyReply"
        anchors.verticalCenter: parent.verticalCenter
        visible: entry.copyable && !entry.streaming
        // Clicks leave the keyboard where it is; Tab reaches it from its
        // message only, so Tab leaves the transcript after it.
        focusPolicy: entry.ListView.isCurrentItem ? Qt.TabFocus : Qt.NoFocus
        implicitHeight: Math.max(24, entry.fontSize * 1.4)
        topPadding: 0
        bottomPadding: 0
        text: "Copy"
        font.pixelSize: entry.fontSize * 0.7
        font.capitalization: Font.MixedCase
        Material.foreground: Theme.mutedText
        Accessible.name: entry.blocks ? entry.blocks.copyName : ""
        onClicked: entry.copyRequested()
      }
      // The generation was paid for: this fetches its output again, it
      // never sends the message again.
      ToolButton {
        objectName: "retryDownload"
        anchors.verticalCenter: parent.verticalCenter
        visible: entry.downloadRetry && !entry.streaming
        focusPolicy: entry.ListView.isCurrentItem ? Qt.TabFocus : Qt.NoFocus
        implicitHeight: Math.max(24, entry.fontSize * 1.4)
        topPadding: 0
        bottomPadding: 0
        text: "Retry download"
        font.pixelSize: entry.fontSize * 0.7
        font.capitalization: Font.MixedCase
        Material.foreground: Theme.primary
        Accessible.name: "Retry the download"
        onClicked: entry.retryDownloadRequested()
      }
    }
  }

  // The keyboard focus, around the bubble (drawn outside it, so the bubble
  // itself draws nothing beyond its edges).
  Rectangle {
    objectName: "messageFocus"
    visible: entry.activeFocus
    x: column.x + bubble.x - 3
    y: column.y + bubble.y - 3
    width: bubble.width + 6
    height: bubble.height + 6
    color: "transparent"
    radius: 23
    border.width: 2
    border.color: Theme.focusRing
  }
}
