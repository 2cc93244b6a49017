#pragma once
// One chat with one model. Conversations are values: every change builds a
// new object, and messageCount always equals the length of its messages.
#include "core/date_time.h"
#include "core/json.h"
#include "models/ai_service_type.h"
#include "models/chat_message.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvel {

class Conversation {
public:
  struct Changes {
    std::optional<QString> title;
    std::optional<QList<ChatMessage>> messages;
    std::optional<DateTime> lastModified;
  };

  Conversation(QString id, QString title, AIServiceType aiServiceType, DateTime createdAt, DateTime lastModified,
               QList<ChatMessage> messages, bool isPinned = false);

  // A new conversation stamped now, titled from its messages.
  static Conversation create(AIServiceType aiServiceType, std::optional<QList<ChatMessage>> initialMessages = std::nullopt);
  Conversation copyWith(Changes changes) const;

  const QString &id() const { return _id; }
  const QString &title() const { return _title; }
  AIServiceType aiServiceType() const { return _aiServiceType; }
  const DateTime &createdAt() const { return _createdAt; }
  const DateTime &lastModified() const { return _lastModified; }
  const QList<ChatMessage> &messages() const { return _messages; }
  int messageCount() const { return _messageCount; }
  bool isPinned() const { return _isPinned; }

  // The title is stored without markup; the one in memory is unchanged.
  Json toJson() const;
  // Tolerant: bad messages are left out, a bad id is replaced. A wrong kind
  // under "title", "isPinned" or "messages" throws RecordTypeError.
  static Conversation fromJson(const Json &json);

  static QString generateTitleFromMessages(const QList<ChatMessage> &messages, AIServiceType aiServiceType);

  static QString sanitizeForStorage(const QString &title);
  static QString validateId(const Json *idValue);

  friend bool operator==(const Conversation &, const Conversation &) = default;

private:
  QString _id;
  QString _title;
  AIServiceType _aiServiceType;
  DateTime _createdAt;
  DateTime _lastModified;
  QList<ChatMessage> _messages;
  int _messageCount;
  bool _isPinned;
};

} // namespace orvel
