#pragma once
// What the drawer and the new-conversation flow need of the application
// state: the conversations, which one is open, and the operations on them.
// The application state implements it; tests use a fake.
#include "models/conversation.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

namespace orvel {

class ConversationSource : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  // Pinned first, then the most recently modified first.
  virtual QList<Conversation> conversationsSorted() const = 0;
  virtual std::optional<QString> currentConversationId() const = 0;
  virtual bool hasSelectedModel() const = 0;

  virtual QCoro::Task<void> switchToConversation(Conversation conversation) = 0;
  virtual QCoro::Task<void> togglePinConversation(Conversation conversation) = 0;
  virtual QCoro::Task<void> deleteConversation(Conversation conversation) = 0;
  // None on success, else the message for the user.
  virtual QCoro::Task<std::optional<QString>> startNewConversation() = 0;

signals:
  // Any of the above changed.
  void conversationsChanged();
};

} // namespace orvel
