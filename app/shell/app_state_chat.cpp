/*
 * Adapts the application state to the chat views. Each state change is snapshotted and compared
 * with the last snapshot, and only a difference is signalled: stateChanged when anything shown
 * besides the streamed text differs, streamedResponseChanged when only that text does. The queries
 * forward to the state and derive whether the open conversation is the one a send replies in.
 * sendMessage starts the state's send and returns once the state accepts it, refuses it or the
 * send ends.
 */
#include "shell/app_state_chat.h"

#include "core/stream.h"
#include "core/stream_reader.h"
#include "providers/app_state.h"
#include "providers/conversation_titles.h"

namespace orvel {

// Messages count as equal when their size and data pointer agree, so the check costs the same
// however long the transcript is; a list rebuilt with equal content counts as a change and only
// costs an extra stateChanged.
bool AppStateChat::Seen::operator==(const Seen &other) const {
  return conversationId == other.conversationId && messages.size() == other.messages.size() &&
         messages.constData() == other.messages.constData() && loading == other.loading && streamingHere == other.streamingHere &&
         generatingMedia == other.generatingMedia && runningElsewhere == other.runningElsewhere &&
         runningTitle == other.runningTitle && serviceName == other.serviceName && fontSize == other.fontSize &&
         downloadRetry == other.downloadRetry;
}

AppStateChat::AppStateChat(AppState &state, QObject *parent) : ChatSource(parent), _state(state) {
  // The baseline is taken before connecting, so the first changed signal emits only if something
  // differs from the state at construction.
  _seen = _snapshot();
  _seenStream = _state.currentStreamedResponse();
  connect(&_state, &AppState::changed, this, &AppStateChat::_onStateChanged);
}

AppStateChat::Seen AppStateChat::_snapshot() const {
  return Seen{currentConversationId(),    currentMessages(),           isLoading(),
              isStreamingHere(),          isGeneratingMedia(),         isRunningElsewhere(),
              runningConversationTitle(), _state.currentServiceName(), fontSize(),
              canRetryDownload()};
}

void AppStateChat::_onStateChanged() {
  Seen now = _snapshot();
  const QString &stream = _state.currentStreamedResponse();
  // When both the shown state and the stream differ, only stateChanged goes out, but the stream is
  // still recorded so the next token is compared with the current text.
  if (!(now == _seen)) {
    _seen = std::move(now);
    _seenStream = stream;
    emit stateChanged();
  } else if (stream != _seenStream) {
    _seenStream = stream;
    emit streamedResponseChanged();
  }
}

bool AppStateChat::canRetryDownload() const { return _state.canRetryDownload(); }

void AppStateChat::retryDownload() {
  // Starts the retry without waiting for it; its result is dropped.
  QCoro::connect(_state.retryDownload(), this, [](bool) {});
}

std::optional<QString> AppStateChat::currentConversationId() const { return _state.currentConversationId(); }

QList<ChatMessage> AppStateChat::currentMessages() const { return _state.currentMessages(); }

std::optional<AIService> AppStateChat::currentService() const {
  const auto &service = _state.currentService();
  // An empty service from the state becomes none; otherwise the service is copied out.
  return service ? std::optional<AIService>(*service) : std::nullopt;
}

bool AppStateChat::isLoading() const { return _state.isLoading(); }
bool AppStateChat::isStreamingHere() const {
  const auto &open = _state.currentConversation();
  // Only a streaming reply counts here; a media generation in the open conversation does not,
  // unlike in isRunningElsewhere.
  return _state.isLoading() && open && open->id() == _state.sendingConversationId();
}
bool AppStateChat::isGeneratingMedia() const { return _state.isGeneratingMedia(); }

bool AppStateChat::isRunningElsewhere() const {
  const QString running = _state.sendingConversationId();
  // With no sending id, or with nothing loading or generating, nothing runs anywhere. Otherwise
  // the send runs elsewhere when no conversation is open or another one is: for example, "b"
  // sending while "a" is open gives true.
  if (running.isEmpty() || !(_state.isLoading() || _state.isGeneratingMedia())) return false;
  const auto &open = _state.currentConversation();
  return !open || open->id() != running;
}

std::optional<Conversation> AppStateChat::_runningConversation() const {
  const QString running = _state.sendingConversationId();
  if (running.isEmpty()) return std::nullopt;
  // Searches every list in order and copies the first conversation with the sending id; an id that
  // matches no listed conversation gives none.
  for (const auto &[type, list] : _state.conversations())
    for (const Conversation &c : list)
      if (c.id() == running) return c;
  return std::nullopt;
}

QString AppStateChat::runningConversationTitle() const {
  if (!isRunningElsewhere()) return {};
  const std::optional<Conversation> running = _runningConversation();
  if (!running) return {};
  // Before its first reply a conversation still has its model's default
  // title: name it by the title it is about to get.
  const std::optional<Conversation> titled = withTitleFromMessages(*running);
  return titled ? titled->title() : running->title();
}

void AppStateChat::openRunningConversation() {
  if (!isRunningElsewhere()) return;
  // When the running conversation is no longer listed, nothing happens; otherwise the switch is
  // started without waiting.
  if (std::optional<Conversation> running = _runningConversation())
    QCoro::connect(_state.switchToConversation(*running), this, [] {});
}
QString AppStateChat::streamedResponse() const { return _state.currentStreamedResponse(); }
double AppStateChat::fontSize() const { return _state.settings().fontSize; }

QCoro::Task<ChatSource::SendOutcome> AppStateChat::sendMessage(QString text, std::optional<MessageAttachment> attachment) {
  // The send runs on after it is accepted; the composer only waits for the
  // acceptance or the refusal, whichever comes first.
  auto settled = StreamController<bool>::create();
  StreamReader<bool> reader(settled->stream());
  auto accepted = connect(&_state, &AppState::messageAccepted, this, [settled] { settled->add(true); });
  // A refusal's notice is the window's (it shows for every sender).
  auto refusedFlag = std::make_shared<bool>(false);
  auto refused = connect(&_state, &AppState::sendRefused, this, [settled, refusedFlag](const QString &) {
    *refusedFlag = true;
    settled->add(false);
  });
  // Guards against the state being destroyed during the wait; a destroyed state means no error
  // text is read.
  QPointer<AppState> state(&_state);
  // The captures are passed as parameters so they live in the coroutine frame, not in a lambda
  // object that dies at the end of this statement. The send goes on after this coroutine returns.
  // If neither signal fired, its final false ends the wait.
  [](QPointer<AppState> state, std::shared_ptr<StreamController<bool>> settled, QString text,
     std::optional<MessageAttachment> attachment) -> QCoro::Task<void> {
    co_await state->sendMessage(std::move(text), std::move(attachment));
    settled->add(false);
  }(state, settled, std::move(text), std::move(attachment));
  const std::optional<bool> answer = co_await reader.next();
  // Later acceptance or refusal signals must no longer feed a wait that is over.
  disconnect(accepted);
  disconnect(refused);
  SendOutcome outcome;
  // A stream that ended without a value counts as not accepted.
  outcome.accepted = answer.value_or(false);
  // Refused because another send runs: not the running send's error.
  if (!outcome.accepted && !*refusedFlag && state) outcome.errorMessage = state->errorMessageText();
  co_return outcome;
}

void AppStateChat::stopGenerating() { _state.stopGenerating(); }
void AppStateChat::stopMediaGeneration() { _state.stopMediaGeneration(); }

} // namespace orvel
