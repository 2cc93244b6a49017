/*
 * Builds the JSON text of conversations and their messages by appending straight into one QString,
 * with each object's keys in a fixed order. appendConversation writes its own fields and then each
 * message through appendMessage. Both send every string through appendText. appendText escapes in
 * place, except when the text holds a lone surrogate; that text, like the nested service and
 * attachment records, goes through toJsonQString instead.
 */
#include "models/conversation_text_writer.h"

#include "models/record_time.h"
#include "models/record_writer.h"

namespace orvel {

namespace {

// Writes the quoted key and its colon with no escaping, which holds for the plain Latin-1 key
// literals passed here.
void appendKey(QString &out, QLatin1String key) {
  out += QLatin1Char('"');
  out += key;
  out += QLatin1String("\":");
}

void appendBool(QString &out, bool value) { out += value ? QLatin1String("true") : QLatin1String("false"); }

// A missing value is written as null rather than left out, so every message object carries the
// same keys.
void appendOptionalBool(QString &out, const std::optional<bool> &value) {
  if (value) appendBool(out, *value);
  else out += QLatin1String("null");
}

void appendOptionalText(QString &out, const std::optional<QString> &text) {
  if (text) ConversationTextWriter::appendText(out, *text);
  else out += QLatin1String("null");
}

// True when a surrogate is not a high surrogate directly followed by a low one, such as a low
// surrogate alone or a high surrogate as the last character. A valid pair is stepped over as a
// unit.
bool hasLoneSurrogate(const QChar *p, const QChar *end) {
  for (; p < end; ++p) {
    if (!p->isSurrogate()) continue;
    if (p->isHighSurrogate() && p + 1 < end && p[1].isLowSurrogate()) {
      ++p;
      continue;
    }
    return true;
  }
  return false;
}

} // namespace

// Copies each run of characters that need no escape in one append. run marks where the pending run
// starts; it is flushed before each escape and once after the loop. Every character from U+0020
// up, other than the quote and the backslash, passes through as is, so non-ASCII text is not
// escaped.
void ConversationTextWriter::appendText(QString &out, const QString &text) {
  const QChar *p = text.constData();
  const QChar *const end = p + text.size();
  if (hasLoneSurrogate(p, end)) {
    // Rare (a text cut through an emoji): the encoder's own replacement.
    out += toJsonQString(record::textValue(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += QLatin1Char('"');
  const QChar *run = p;
  for (; p < end; ++p) {
    const char16_t c = p->unicode();
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p - run);
    run = p + 1;
    switch (c) {
    case '"': out += QLatin1String("\\\""); break;
    case '\\': out += QLatin1String("\\\\"); break;
    case '\b': out += QLatin1String("\\b"); break;
    case '\f': out += QLatin1String("\\f"); break;
    case '\n': out += QLatin1String("\\n"); break;
    case '\r': out += QLatin1String("\\r"); break;
    case '\t': out += QLatin1String("\\t"); break;
    default: {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out += QLatin1String(escaped, 6);
    }
    }
  }
  out.append(run, p - run);
  out += QLatin1Char('"');
}

// The keys come out in this fixed order with fixed spelling. Any change to either changes the
// written text.
void ConversationTextWriter::appendMessage(QString &out, const ChatMessage &m) {
  out += QLatin1Char('{');
  appendKey(out, QLatin1String("content"));
  appendText(out, m.content);
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("type"));
  appendText(out, messageTypeToText(m.type));
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("timestamp"));
  appendText(out, RecordTime::toText(m.timestamp));
  out += QLatin1Char(',');
  // Nested records are small and rare: their own encoding.
  appendKey(out, QLatin1String("aiService"));
  out += m.aiService ? toJsonQString(m.aiService->toJson()) : QStringLiteral("null");
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("attachment"));
  out += m.attachment ? toJsonQString(m.attachment->toJson()) : QStringLiteral("null");
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("isImageMessage"));
  appendOptionalBool(out, m.isImageMessage);
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("imagePath"));
  appendOptionalText(out, m.imagePath);
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("isVideoMessage"));
  appendOptionalBool(out, m.isVideoMessage);
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("videoPath"));
  appendOptionalText(out, m.videoPath);
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("imageBytes"));
  // Base64 uses only characters that need no JSON escape, so the bytes are quoted directly without
  // appendText.
  if (m.imageBytes) {
    out += QLatin1Char('"');
    out += QLatin1String(m.imageBytes->toBase64());
    out += QLatin1Char('"');
  } else {
    out += QLatin1String("null");
  }
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("mediaUrl"));
  appendOptionalText(out, m.mediaUrl);
  out += QLatin1Char('}');
}

void ConversationTextWriter::appendConversation(QString &out, const Conversation &c) {
  out += QLatin1Char('{');
  appendKey(out, QLatin1String("id"));
  appendText(out, c.id());
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("title"));
  // The title goes through Conversation::sanitizeForStorage before it is escaped, so the written
  // title can differ from c.title().
  appendText(out, Conversation::sanitizeForStorage(c.title()));
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("aiServiceType"));
  appendText(out, aiServiceTypeToText(c.aiServiceType()));
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("createdAt"));
  appendText(out, RecordTime::toText(c.createdAt()));
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("lastModified"));
  appendText(out, RecordTime::toText(c.lastModified()));
  out += QLatin1Char(',');
  appendKey(out, QLatin1String("messages"));
  out += QLatin1Char('[');
  // first puts a comma only between messages. An empty message list writes [].
  bool first = true;
  for (const ChatMessage &m : c.messages()) {
    if (!first) out += QLatin1Char(',');
    first = false;
    appendMessage(out, m);
  }
  out += QLatin1String("],");
  appendKey(out, QLatin1String("isPinned"));
  appendBool(out, c.isPinned());
  out += QLatin1Char('}');
}

} // namespace orvel
