#pragma once
// A home state held in memory that the benchmark fills and drives: the
// conversations, which one is open, and the reply in flight. Both faces the
// home screen's model reads (ConversationSource, ChatSource) answer from it.
#include "core/timers.h"
#include "views/home/chat_source.h"
#include "views/home/conversation_source.h"
#include "views/home/home_screen_model.h"

#include <memory>

namespace orvel {

class BenchHomeState : public ConversationSource {
  Q_OBJECT

public:
  explicit BenchHomeState(Timers &timers);
  ~BenchHomeState() override;

  HomeScreenModel *model() { return _model.get(); }

  void setConversations(QList<Conversation> conversations);
  void open(const QString &id);
  void setLoading(bool loading);
  void setStreamed(const QString &text);

  QList<Conversation> conversationsSorted() const override;
  std::optional<QString> currentConversationId() const override { return _currentId; }
  bool hasSelectedModel() const override { return true; }
  QCoro::Task<void> switchToConversation(Conversation conversation) override;
  QCoro::Task<void> togglePinConversation(Conversation conversation) override;
  QCoro::Task<void> deleteConversation(Conversation conversation) override;
  QCoro::Task<std::optional<QString>> startNewConversation() override;

private:
  friend class BenchChatSource;
  void _changed();

  QList<Conversation> _conversations;
  std::optional<QString> _currentId;
  bool _loading = false;
  QString _streamed;
  std::unique_ptr<ChatSource> _chat;
  std::unique_ptr<HomeScreenModel> _model;
};

} // namespace orvel
