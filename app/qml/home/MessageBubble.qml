// One transcript entry: a rounded bubble on the sender's side holding the
// message's blocks, and its time below.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvel

Item {
  id: entry
  required property bool isUser
  required property string timeText
  required property var blocks
  required property real fontSize
  required property real maxBubbleWidth

  readonly property bool dark: Theme.darkMode
  // The primary blue at 90% over the page, opaque so the corner pieces match.
  readonly property color fill: isUser ? (dark ? "#262957" : "#37A0F4") : (dark ? "#272727" : "#EEEEEE")
  readonly property color textColor: isUser ? "white" : (dark ? "#EEEEEE" : "#424242")
  readonly property real contentMax: maxBubbleWidth - 32

  height: column.height + 12

  Column {
    id: column
    y: 6
    anchors.right: entry.isUser ? parent.right : undefined
    anchors.left: entry.isUser ? undefined : parent.left
    anchors.rightMargin: 12
    anchors.leftMargin: 12
    spacing: 4

    Item {
      id: bubble
      objectName: "bubble"
      width: Math.max(blockColumn.width + 32, 48)
      height: Math.max(blockColumn.height + 20, 36)
      x: entry.isUser ? column.width - width : 0

      Rectangle { // a light shadow
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: 20
        color: "#000000"
        opacity: entry.dark ? 0.25 : 0.08
      }
      Rectangle {
        anchors.fill: parent
        radius: 20
        color: entry.fill
      }
      Rectangle { // the sender's bottom corner is sharper
        width: 20
        height: 20
        radius: 5
        color: entry.fill
        anchors.bottom: parent.bottom
        anchors.right: entry.isUser ? parent.right : undefined
        anchors.left: entry.isUser ? undefined : parent.left
      }
      Column {
        id: blockColumn
        x: 16
        y: 10
        spacing: 6
        Repeater {
          model: entry.blocks
          delegate: Item {
            id: block
            required property string kind
            required property string richText
            required property string code
            required property string path
            width: kind === "text" ? textView.width : kind === "code" ? codeBox.width : mediaBox.width
            height: kind === "text" ? textView.height : kind === "code" ? codeBox.height : mediaBox.height

            TextEdit {
              id: textView
              objectName: "blockText"
              visible: block.kind === "text"
              readOnly: true
              selectByMouse: true
              persistentSelection: false
              textFormat: TextEdit.RichText
              wrapMode: TextEdit.Wrap
              text: visible ? block.richText : ""
              color: entry.textColor
              selectionColor: entry.isUser ? "#90CAF9" : "#64B5F6"
              selectedTextColor: "black"
              font.pixelSize: entry.fontSize
              width: Math.min(implicitWidth, entry.contentMax)
            }
            Rectangle {
              id: codeBox
              visible: block.kind === "code"
              radius: 8
              color: entry.dark ? "#1E1E1E" : "#F5F5F5"
              width: Math.min(codeText.implicitWidth + 20, entry.contentMax)
              height: codeText.height + 16
              TextEdit {
                id: codeText
                objectName: "blockCode"
                x: 10
                y: 8
                width: parent.width - 20
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                text: block.kind === "code" ? block.code : ""
                color: entry.dark ? "#EEEEEE" : "#424242"
                font.family: "monospace"
                font.pixelSize: entry.fontSize * 0.9
              }
            }
            Rectangle {
              id: mediaBox
              objectName: "blockMedia"
              visible: block.kind === "image" || block.kind === "video"
              width: Math.min(240, entry.contentMax)
              height: 64
              radius: 8
              color: entry.dark ? "#1E1E1E" : "#F5F5F5"
              Label {
                anchors.fill: parent
                anchors.margins: 8
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideMiddle
                color: entry.textColor
                text: (block.kind === "video" ? "▶ Video" : "▣ Image") + (block.path ? "\n" + block.path : "")
              }
            }
          }
        }
      }
    }
    Label {
      objectName: "bubbleTime"
      x: entry.isUser ? column.width - width : 0
      text: entry.timeText
      font.pixelSize: entry.fontSize * 0.7
      color: "#9E9E9E"
    }
  }
}
