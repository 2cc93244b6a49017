/*
 * Cuts a message into drawable blocks. A media reply becomes one image or video block. Any other
 * text is split line by line into prose and fenced code blocks.
 */
#include "views/home/message_blocks.h"

#include "views/home/reply_error_text.h"

#include "models/media_result_record.h"

#include <QRegularExpression>

namespace orvel {

namespace {

MessageBlock block(MessageBlock::Kind kind, QString text, QString language = {}) {
  MessageBlock b;
  b.kind = kind;
  b.text = std::move(text);
  b.language = std::move(language);
  return b;
}

bool isBlank(const QString &line) { return line.trimmed().isEmpty(); }

bool continuesBlock(const QString &line) {
  // Matches a line that starts with whitespace, with "-", "*" or "+" and a space, or with one to
  // nine digits, "." or ")" and a space.
  static const QRegularExpression listOrIndent(QStringLiteral(R"(^(\s|[-*+]\s|\d{1,9}[.)]\s))"));
  return listOrIndent.match(line).hasMatch();
}

// Blank lines at either end are dropped, so a run made only of blank lines adds no block. The
// buffer is emptied either way.
void flushText(QList<MessageBlock> &blocks, QStringList &lines) {
  while (!lines.isEmpty() && isBlank(lines.last())) lines.removeLast();
  while (!lines.isEmpty() && isBlank(lines.first())) lines.removeFirst();
  if (!lines.isEmpty()) blocks.append(block(MessageBlock::Kind::text, lines.join(QLatin1Char('\n'))));
  lines.clear();
}

} // namespace

QString messageBlockKindName(MessageBlock::Kind kind) {
  switch (kind) {
  case MessageBlock::Kind::text: return QStringLiteral("text");
  case MessageBlock::Kind::code: return QStringLiteral("code");
  case MessageBlock::Kind::image: return QStringLiteral("image");
  case MessageBlock::Kind::video: return QStringLiteral("video");
  }
  return {};
}

QList<MessageBlock> splitMarkdownBlocks(const QString &text) {
  // An opening fence has at most three spaces of indent, three or more backticks or tildes, and an
  // info string with no backtick.
  static const QRegularExpression openFence(QStringLiteral(R"(^ {0,3}(`{3,}|~{3,})\s*([^`]*)$)"));
  QList<MessageBlock> blocks;
  QStringList prose;
  QStringList code;
  bool inFence = false;
  QString fence;
  QString language;
  bool afterBlank = false;
  for (const QString &line : text.split(QLatin1Char('\n'))) {
    if (inFence) {
      const QString trimmed = line.trimmed();
      // A closing line has only the fence character, at least as many of it as the opening, and at
      // most three spaces of indent. After "````", a "```" line stays code, while "`````" closes
      // it.
      if (trimmed.startsWith(fence) && trimmed.count(fence.at(0)) == trimmed.size() && line.indexOf(fence.at(0)) <= 3) {
        blocks.append(block(MessageBlock::Kind::code, code.join(QLatin1Char('\n')), language));
        code.clear();
        inFence = false;
      } else {
        code.append(line);
      }
      continue;
    }
    const auto m = openFence.match(line);
    if (m.hasMatch()) {
      flushText(blocks, prose);
      inFence = true;
      fence = m.captured(1);
      // The info string, trimmed, is used whole as the language, for example "cpp" from "```cpp".
      language = m.captured(2).trimmed();
      afterBlank = false;
      continue;
    }
    if (isBlank(line)) {
      afterBlank = true;
      // Blank lines are kept for now and trimmed when the block is flushed.
      prose.append(line);
      continue;
    }
    // A blank line followed by a new paragraph starts a new block. "a\n\nb" gives two blocks,
    // while "- a\n\n- b" and an indented line after the blank stay in one block.
    if (afterBlank && !continuesBlock(line)) flushText(blocks, prose);
    afterBlank = false;
    prose.append(line);
  }
  // An unclosed fence keeps what it has so far as a code block.
  if (inFence) blocks.append(block(MessageBlock::Kind::code, code.join(QLatin1Char('\n')), language));
  else flushText(blocks, prose);
  return blocks;
}

QList<MessageBlock> messageBlocks(const ChatMessage &message, const QString &shownText) {
  // An unset flag counts as false. When both flags are set, the video fields win.
  if (message.type == MessageType::ai && (message.isVideoMessage.value_or(false) || message.isImageMessage.value_or(false))) {
    MessageBlock media;
    const bool video = message.isVideoMessage.value_or(false);
    media.kind = video ? MessageBlock::Kind::video : MessageBlock::Kind::image;
    media.path = (video ? message.videoPath : message.imagePath).value_or(QString());
    media.url = message.mediaUrl.value_or(QString());
    // The metadata runs from where the result record starts to the end of the content.
    if (const auto found = MediaResultRecord::find(message.content)) media.metadata = message.content.mid(found->offset);
    return {media};
  }
  // AI text passes through withReadableErrors before the split. Text from other messages is split
  // as shown.
  if (message.type == MessageType::ai) return splitMarkdownBlocks(withReadableErrors(shownText));
  return splitMarkdownBlocks(shownText);
}

} // namespace orvel
