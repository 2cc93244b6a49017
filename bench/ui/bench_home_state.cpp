/*
 * Implements BenchHomeState, which keeps the conversation list and the open conversation's id in
 * memory and shows them to HomeScreenModel in two ways: through itself as the ConversationSource,
 * and through BenchChatSource, a friend class that reads the state's private fields directly, as
 * the ChatSource. Each setter changes one field and then emits signals so the model reads it
 * again. A change to the conversations or to the open id notifies both sources; loading and
 * streamed text notify only the chat source. Every action except switching does nothing.
 */
#include "bench_home_state.h"

#include <algorithm>

namespace orvel {

// Holds a reference to the state and reads its fields on each call, so it must not outlive that
// state.
class BenchChatSource : public ChatSource {
public:
  explicit BenchChatSource(BenchHomeState &state) : _state(state) {}

  std::optional<QString> currentConversationId() const override { return _state._currentId; }
  QList<ChatMessage> currentMessages() const override {
    for (const Conversation &c : _state._conversations)
      if (_state._currentId && c.id() == *_state._currentId) return c.messages();
    return {};
  }
  std::optional<AIService> currentService() const override {
    for (const AIService &s : AIService::getAllServices())
      if (s.type() == AIServiceType::claude) return s;
    return std::nullopt;
  }
  bool isLoading() const override { return _state._loading; }
  bool isGeneratingMedia() const override { return false; }
  QString streamedResponse() const override { return _state._streamed; }
  double fontSize() const override { return 15.0; }
  // Sending always fails with this message, so the benchmark can only drive the screen through the
  // state's setters.
  QCoro::Task<SendOutcome> sendMessage(QString, std::optional<MessageAttachment>) override {
    co_return SendOutcome{false, QStringLiteral("not in the benchmark")};
  }
  void stopGenerating() override {}
  void stopMediaGeneration() override {}

  void notify() { emit stateChanged(); }
  void notifyStream() { emit streamedResponseChanged(); }

private:
  BenchHomeState &_state;
};

BenchHomeState::BenchHomeState(Timers &timers) {
  // Built before the model, because the model's constructor takes a reference to it.
  _chat = std::make_unique<BenchChatSource>(*this);
  _model = std::make_unique<HomeScreenModel>(*this, *_chat, timers, QStringLiteral("support@orvel.invalid"),
                                             [](const QUrl &) { return false; });
}

BenchHomeState::~BenchHomeState() {
  // The model is released before the chat source it holds a reference to.
  _model.reset();
  _chat.reset();
}

void BenchHomeState::setConversations(QList<Conversation> conversations) {
  _conversations = std::move(conversations);
  _changed();
}

void BenchHomeState::open(const QString &id) {
  _currentId = id;
  _changed();
}

void BenchHomeState::setLoading(bool loading) {
  _loading = loading;
  // This cast holds because the constructor always fills _chat with a BenchChatSource.
  static_cast<BenchChatSource *>(_chat.get())->notify();
}

void BenchHomeState::setStreamed(const QString &text) {
  _streamed = text;
  static_cast<BenchChatSource *>(_chat.get())->notifyStream();
}

QList<Conversation> BenchHomeState::conversationsSorted() const {
  QList<Conversation> sorted = _conversations;
  // Pinned conversations come first, then the ones with the latest lastModified; a stable sort
  // keeps equal entries in their input order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Conversation &a, const Conversation &b) {
    if (a.isPinned() != b.isPinned()) return a.isPinned();
    return a.lastModified() > b.lastModified();
  });
  return sorted;
}

void BenchHomeState::_changed() {
  emit conversationsChanged();
  static_cast<BenchChatSource *>(_chat.get())->notify();
}

QCoro::Task<void> BenchHomeState::switchToConversation(Conversation conversation) {
  open(conversation.id());
  co_return;
}

QCoro::Task<void> BenchHomeState::togglePinConversation(Conversation) { co_return; }
QCoro::Task<void> BenchHomeState::deleteConversation(Conversation) { co_return; }
QCoro::Task<std::optional<QString>> BenchHomeState::startNewConversation() { co_return std::nullopt; }

} // namespace orvel
