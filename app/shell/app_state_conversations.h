#pragma once
// The application state as the drawer and the new-conversation flow see it.
// conversationsChanged goes out only when a conversation list or the open
// conversation changed, not for every streamed token.
#include "providers/app_state.h"
#include "views/home/conversation_source.h"

namespace orvel {

class AppStateConversations : public ConversationSource {
  Q_OBJECT

public:
  explicit AppStateConversations(AppState &state, QObject *parent = nullptr);

  QList<Conversation> conversationsSorted() const override;
  std::optional<QString> currentConversationId() const override;
  bool hasSelectedModel() const override;

  QCoro::Task<void> switchToConversation(Conversation conversation) override;
  QCoro::Task<void> togglePinConversation(Conversation conversation) override;
  QCoro::Task<void> deleteConversation(Conversation conversation) override;
  QCoro::Task<std::optional<QString>> startNewConversation() override;

private:
  void _onStateChanged();
  bool _sameAsSeen() const;

  AppState &_state;
  // Copies of the state's lists: a change to one detaches it, so an
  // unchanged list keeps its data pointer.
  AppState::ConversationLists _seenLists;
  std::optional<QString> _seenCurrentId;
};

} // namespace orvel
