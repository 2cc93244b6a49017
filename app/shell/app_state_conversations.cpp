/*
 * Adapts the application state to the conversation list. It keeps the conversation lists and the
 * open id it last reported, and emits conversationsChanged only when a state change alters them.
 * Switching, pinning, deleting and starting conversations are forwarded to the state and awaited.
 */
#include "shell/app_state_conversations.h"

#include "providers/conversation_titles.h"

#include <QPointer>

namespace orvel {

AppStateConversations::AppStateConversations(AppState &state, QObject *parent)
    : ConversationSource(parent), _state(state), _seenLists(state.conversations()), _seenCurrentId(currentConversationId()) {
  connect(&_state, &AppState::changed, this, &AppStateConversations::_onStateChanged);
}

bool AppStateConversations::_sameAsSeen() const {
  const auto &lists = _state.conversations();
  // A different number of lists or a different open conversation is a change without comparing
  // further.
  if (lists.size() != _seenLists.size() || currentConversationId() != _seenCurrentId) return false;
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto &[type, list] = lists[i];
    const auto &[seenType, seenList] = _seenLists[i];
    // Lists are compared in order by type, size and data pointer. A list the state rebuilt or
    // edited gets a new pointer and counts as changed even with equal contents.
    if (type != seenType || list.size() != seenList.size() || list.constData() != seenList.constData()) return false;
  }
  return true;
}

void AppStateConversations::_onStateChanged() {
  if (_sameAsSeen()) return;
  _seenLists = _state.conversations();
  _seenCurrentId = currentConversationId();
  emit conversationsChanged();
}

QList<Conversation> AppStateConversations::conversationsSorted() const {
  QList<Conversation> sorted = _state.getAllConversationsSorted();
  // A conversation whose first reply still streams is listed by the title it
  // is about to get, as the composer names it: one title everywhere.
  for (Conversation &c : sorted)
    if (std::optional<Conversation> titled = withTitleFromMessages(c)) c = std::move(*titled);
  return sorted;
}

std::optional<QString> AppStateConversations::currentConversationId() const { return _state.currentConversationId(); }

// Only the presence of a current service matters here, not which one it is.
bool AppStateConversations::hasSelectedModel() const { return _state.currentService() != nullptr; }

QCoro::Task<void> AppStateConversations::switchToConversation(Conversation conversation) {
  co_await _state.switchToConversation(std::move(conversation));
}

QCoro::Task<void> AppStateConversations::togglePinConversation(Conversation conversation) {
  co_await _state.togglePinConversation(std::move(conversation));
}

QCoro::Task<void> AppStateConversations::deleteConversation(Conversation conversation) {
  co_await _state.deleteConversation(std::move(conversation));
}

QCoro::Task<std::optional<QString>> AppStateConversations::startNewConversation() {
  QPointer<AppState> state(&_state);
  co_await _state.startNewConversation();
  // The state may be destroyed during the await; the guard turns that into none instead of reading
  // a freed object.
  if (!state) co_return std::nullopt;
  // The caller gets whatever error message the state holds after the start, or none when it holds
  // none.
  const std::optional<QString> error = state->errorMessage();
  co_return error;
}

} // namespace orvel
