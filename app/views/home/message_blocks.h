#pragma once
// A message's content cut into blocks that are drawn one by one: prose
// (Markdown), fenced code, or a generated image or video. While a reply
// streams, only its last block grows, so only that one is drawn again.
#include "models/chat_message.h"

#include <QList>
#include <QString>

namespace orvel {

struct MessageBlock {
  enum class Kind { text, code, image, video };
  Kind kind = Kind::text;
  QString text;     // Markdown of a text block, the code of a code block
  QString language; // a code block's info string
  QString path;     // media: the local file
  QString url;      // media: the address it came from
  QString metadata; // media: the result record's JSON text
  static bool isMediaKind(Kind k) { return k == Kind::image || k == Kind::video; }
  bool isMedia() const { return isMediaKind(kind); }
  friend bool operator==(const MessageBlock &, const MessageBlock &) = default;
};

// What views call a kind: "text", "code", "image" or "video".
QString messageBlockKindName(MessageBlock::Kind kind);

// Prose is cut where a blank line is followed by an unindented line that
// does not continue a list, so each piece renders on its own as it would in
// the whole text; fenced code becomes code blocks (an open fence runs to the
// end, as while it streams).
QList<MessageBlock> splitMarkdownBlocks(const QString &text);

// The blocks of a message showing the given text. Only an AI message whose
// media fields were set from a media service's result is an image or video;
// braces in any text are only text.
QList<MessageBlock> messageBlocks(const ChatMessage &message, const QString &shownText);

} // namespace orvel
