/*
 * Builds, copies and serialises conversations. New ids come either from the creation time plus
 * random hex, or during loading from the stored id filtered to a safe character set, with a fresh
 * clock-based id when nothing survives. Titles are stripped of angle-bracket markup only when
 * written. Reading tolerates bad dates, bad type text and individual bad messages, but rejects a
 * non-list messages value.
 */
#include "models/conversation.h"
#include "core/utf8_text.h"

#include "core/clock.h"
#include "models/conversation_title_generator.h"
#include "models/record_reader.h"
#include "models/record_time.h"
#include "models/record_writer.h"
#include "models/record_type_error.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace orvel {

namespace {

// A missing, non-string or unparsable date reads as the local epoch.
DateTime readDate(const Json &json, std::string_view key) {
  const Json *v = record::find(json, key);
  if (v && v->is_string()) {
    if (auto parsed = RecordTime::parse(std::string_view(v->get_ref<const std::string &>()))) return *parsed;
  }
  return DateTime::epochLocal();
}

// ASCII letters, digits, underscore and hyphen only; any other character, including non-ASCII
// letters, is dropped from ids.
bool isIdCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

} // namespace

// _messageCount is initialised from _messages after the move; this works only because _messages is
// declared before _messageCount in the class.
Conversation::Conversation(QString id, QString title, AIServiceType aiServiceType, DateTime createdAt, DateTime lastModified,
                           QList<ChatMessage> messages, bool isPinned)
    : _id(std::move(id)), _title(std::move(title)), _aiServiceType(aiServiceType), _createdAt(createdAt),
      _lastModified(lastModified), _messages(std::move(messages)), _messageCount(int(_messages.size())), _isPinned(isPinned) {}

Conversation Conversation::create(AIServiceType aiServiceType, std::optional<QList<ChatMessage>> initialMessages) {
  const DateTime now = DateTime::now();
  // The suffix is in 0 to 0xFFFFFE, printed in lowercase hex without padding, so an id looks like
  // "12345_ff".
  const quint32 n = QRandomGenerator::system()->bounded(0xFFFFFFu);
  const QString id = QString::number(now.millisecondsSinceEpoch()) + QLatin1Char('_') + QString::number(n, 16);
  QList<ChatMessage> messages = initialMessages ? std::move(*initialMessages) : QList<ChatMessage>();
  QString title = generateTitleFromMessages(messages, aiServiceType);
  return Conversation(id, std::move(title), aiServiceType, now, now, std::move(messages));
}

// Only the title, messages and last-modified time can change. Id, type, creation time and pin
// state are kept, and messageCount is recomputed by the constructor.
Conversation Conversation::copyWith(Changes changes) const {
  return Conversation(_id, changes.title ? std::move(*changes.title) : _title, _aiServiceType, _createdAt,
                      changes.lastModified ? *changes.lastModified : _lastModified,
                      changes.messages ? std::move(*changes.messages) : _messages, _isPinned);
}

QString Conversation::generateTitleFromMessages(const QList<ChatMessage> &messages, AIServiceType aiServiceType) {
  return ConversationTitleGenerator::generateTitleFromMessages(messages, aiServiceType);
}

// Text with no angle bracket is only trimmed. Otherwise whole tags go first, then any stray
// bracket: "<b>Hi</b> >" becomes "Hi >", then "Hi ", then "Hi".
QString Conversation::sanitizeForStorage(const QString &title) {
  if (!title.contains(QLatin1Char('<')) && !title.contains(QLatin1Char('>'))) return title.trimmed();
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  static const QRegularExpression angles(QStringLiteral("[<>]"));
  QString text = title;
  text.remove(tags);
  text.remove(angles);
  return text.trimmed();
}

// Null or absent input gives empty text, and any other scalar is converted to text and filtered:
// "ab c/1" becomes "abc1". If nothing survives, the id is the wall-clock microsecond count, an
// underscore and a random number from 0 to 999998.
QString Conversation::validateId(const Json *idValue) {
  QString text;
  if (idValue && !idValue->is_null()) text = utf8ToQString(scalarText(*idValue));
  QString id;
  id.reserve(text.size());
  for (QChar c : text)
    if (isIdCharacter(c)) id.append(c);
  if (!id.isEmpty()) return id;
  const qint64 micros = currentClock().wallMicros();
  return QString::number(micros) + QLatin1Char('_') + QString::number(QRandomGenerator::global()->bounded(999999));
}

Json Conversation::toJson() const {
  Json messages = Json::array();
  messages.get_ref<Json::array_t &>().reserve(static_cast<std::size_t>(_messages.size()));
  for (const ChatMessage &message : _messages) messages.push_back(message.toJson());
  record::ObjectWriter json(7);
  json.add("id", record::textValue(_id))
      .add("title", record::textValue(sanitizeForStorage(_title)))
      .add("aiServiceType", record::textValue(aiServiceTypeToText(_aiServiceType)))
      .add("createdAt", record::textValue(RecordTime::toText(_createdAt)))
      .add("lastModified", record::textValue(RecordTime::toText(_lastModified)))
      .add("messages", std::move(messages))
      .add("isPinned", _isPinned);
  return json.take();
}

Conversation Conversation::fromJson(const Json &input) {
  const Json &json = record::requireObject(input, "Conversation");
  QString id = validateId(record::find(json, "id"));
  // Trimmed but not stripped of markup; sanitising happens only in toJson.
  QString title = record::text(json, "title").value_or(QString()).trimmed();
  const Json *typeValue = record::find(json, "aiServiceType");
  const AIServiceType type = (typeValue && typeValue->is_string())
                                 ? aiServiceTypeFromText(QString::fromStdString(typeValue->get_ref<const std::string &>()))
                                 : AIServiceType::chatGPT;
  const DateTime createdAt = readDate(json, "createdAt");
  const DateTime lastModified = readDate(json, "lastModified");
  QList<ChatMessage> messages;
  if (const Json *list = record::find(json, "messages")) {
    // A present but non-list value fails the whole conversation. Non-object elements are skipped
    // silently, and a message whose parse throws is left out.
    if (!list->is_array())
      throw RecordTypeError(QStringLiteral("expected list under \"messages\", found ") + record::kindName(*list));
    messages.reserve(qsizetype(list->size()));
    for (const Json &element : *list) {
      if (!element.is_object()) continue;
      try {
        messages.push_back(ChatMessage::fromJson(element));
      } catch (const std::exception &) {
        // one damaged message never costs the conversation
      }
    }
  }
  const bool isPinned = record::boolean(json, "isPinned").value_or(false);
  return Conversation(std::move(id), std::move(title), type, createdAt, lastModified, std::move(messages), isPinned);
}

} // namespace orvel
