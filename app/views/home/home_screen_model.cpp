/*
 * Builds every child model of the home screen over the two sources and keeps them in step. Source
 * signals trigger the resync handlers, and streamed text updates only the message list. Members
 * are constructed in declaration order, so _notices and _sections must stay declared before the
 * models that take them by reference.
 */
#include "views/home/home_screen_model.h"

namespace orvel {

HomeScreenModel::HomeScreenModel(ConversationSource &conversations, ChatSource &chat, Timers &timers, QString supportAddress,
                                 FeedbackSheetModel::UrlOpener opener, QObject *parent)
    : QObject(parent), _conversationSource(conversations), _chatSource(chat), _notices(timers), _sections(timers.clock()),
      _messages(timers), _composer(chat, _notices), _drawer(conversations, _sections, _notices),
      _newConversation(conversations, _notices), _feedback(std::move(supportAddress), std::move(opener), _notices) {
  // A change in conversations reloads the drawer's sections. A change in chat state restyles and
  // reloads the message list and refreshes the title.
  connect(&_conversationSource, &ConversationSource::conversationsChanged, this, &HomeScreenModel::_onConversationsChanged);
  connect(&_chatSource, &ChatSource::stateChanged, this, &HomeScreenModel::_onChatChanged);
  // Each streamed chunk updates only the streaming part of the message list, not the full resync.
  connect(&_chatSource, &ChatSource::streamedResponseChanged, this,
          [this] { _messages.setStreaming(_chatSource.isStreamingHere(), _chatSource.streamedResponse()); });
  // Both handlers run once here, so the models hold the current state before any signal arrives.
  _onConversationsChanged();
  _onChatChanged();
}

QString HomeScreenModel::title() const {
  const auto service = _chatSource.currentService();
  return service ? service->name() : QStringLiteral("Select AI");
}

void HomeScreenModel::setDarkMode(bool dark) {
  if (dark == _darkMode) return;
  _darkMode = dark;
  // The message style pairs the chat source's font size with the mode, so a mode change restyles
  // with the current size.
  _messages.setStyle(_chatSource.fontSize(), _darkMode);
  emit darkModeChanged();
}

void HomeScreenModel::_onConversationsChanged() {
  _sections.setConversations(_conversationSource.conversationsSorted());
  _sections.setCurrentConversationId(_conversationSource.currentConversationId());
}

void HomeScreenModel::_onChatChanged() {
  _messages.setStyle(_chatSource.fontSize(), _darkMode);
  _messages.setConversation(_chatSource.currentConversationId(), _chatSource.currentMessages());
  _messages.setStreaming(_chatSource.isStreamingHere(), _chatSource.streamedResponse());
  _messages.setDownloadRetry(_chatSource.canRetryDownload());
  // The open conversation is also set from the chat source. It can change without the conversation
  // list changing.
  _sections.setCurrentConversationId(_chatSource.currentConversationId());
  const QString title = this->title();
  // titleChanged fires only when the text really differs, for example when a service change turns
  // "Select AI" into the service's name.
  if (title != _title) {
    _title = title;
    emit titleChanged();
  }
}

void HomeScreenModel::retryDownload() {
  // The guard makes a stale retry tap do nothing.
  if (_chatSource.canRetryDownload()) _chatSource.retryDownload();
}

} // namespace orvel
