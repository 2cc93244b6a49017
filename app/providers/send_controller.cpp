/*
 * Carries one typed message through to a reply in its conversation. send refuses a second send and
 * waits for sign-in, then records the service and model in a Send, and _run appends the user
 * message and an empty AI placeholder before taking one of two roads: an image edit (_editFor,
 * then _editRoad) or the streaming queue (_queueRoad), which may be followed by extra image
 * variants. The flags _inFlight, _isLoading, _stoppedByUser, the media fields and the text in
 * _streamed are shared by the roads and the stop methods, which can run while a road is suspended.
 * _finish must end every send, since it resets all of them. Views learn of changes through
 * changed(), throttled to one per 16 ms while a reply streams.
 */
#include "providers/send_controller.h"

#include "core/clock.h"
#include "core/timers.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/stream.h"
#include "core/stream_reader.h"
#include "providers/app_state_reporting.h"
#include "providers/conversation_store.h"
#include "providers/conversation_titles.h"
#include "providers/message_classifier.h"
#include "providers/model_selection.h"
#include "providers/providers_log.h"
#include "services/api/api_service_base.h"
#include "services/queue/message_queue_handler.h"
#include "utils/error_sanitizer.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace orvel {

namespace {

// The queue's failure pieces may begin with this; it is stripped before the text is shown or
// stored.
const QString kFailurePrefix = QStringLiteral("ERROR: ");
// Appended to streamed text on a stop, and to every periodic reply save, so that a record cut off
// mid-reply reads as stopped.
const QString kStopMark = QStringLiteral("\n\n[Stopped]");
// The whole reply when a stop comes before any text arrived.
const QString kStoppedText = QStringLiteral("[Generation stopped]");
// The save's debounce: what a reply has brought is stored at most this often.
constexpr qint64 kReplySaveMillis = 500;
const QString kRefusedNotice = QStringLiteral("A reply is still being generated. Wait for it or stop it, then send again.");

// Lets the event loop run once, so the views can show what just changed.
QCoro::Task<void> nextTurn() {
  // The stream is closed before it is read, so next() ends with no value; only the suspension of
  // the await matters.
  auto turn = StreamController<int>::create();
  StreamReader<int> reader(turn->stream());
  turn->close();
  co_await reader.next();
}

// Both GPT image types count, for the edit by file and for the variants.
bool isGptImageType(AIServiceType type) { return type == AIServiceType::gptImage1 || type == AIServiceType::gptImage1Mini; }

// Stamped with the current time; the service is copied only when a model is given.
ChatMessage aiMessage(QString content, const std::shared_ptr<AIService> &model) {
  ChatMessage m;
  m.content = std::move(content);
  m.type = MessageType::ai;
  m.timestamp = DateTime::now();
  if (model) m.aiService = *model;
  return m;
}

// Wraps a one-image edit so that its result has the list shape Edit::run returns.
QCoro::Task<QList<ChatMessage>> editOne(std::shared_ptr<ImageEditRunner> runner, QString path, QString text, AIService model) {
  ChatMessage edited = co_await runner->editImage(std::move(path), std::move(text), std::move(model));
  co_return QList<ChatMessage>{std::move(edited)};
}

} // namespace

// Either edit runner, bundled as closures so that _editRoad handles both alike; _editRoad calls
// cancel and dispose after run, whatever run did.
struct SendController::Edit {
  // One AI message per edited image.
  std::function<QCoro::Task<QList<ChatMessage>>()> run;
  std::function<void()> cancel;
  std::function<void()> dispose;
  // A stop cancels it only once the media service's own cancel went through.
  bool afterMediaCancel = false;
};

// Both timers run on the same Timers whose clock the throttle reads.
SendController::SendController(Parts parts, const AppStateDependencies &deps, std::shared_ptr<MessageQueueHandler> queue,
                               QObject *parent)
    : QObject(parent), _parts(std::move(parts)), _queue(std::move(queue)), _authenticate(deps.authenticate),
      _createImageEdit(deps.createImageEdit), _createKontextEdit(deps.createKontextEdit),
      _mediaPolicy(deps.mediaFolders, deps.mediaUrlCheck), _timers(*deps.timers), _trailingNotify(_timers), _replySave(_timers) {}

SendController::~SendController() = default;

// Empty when no send is running.
QString SendController::conversationId() const { return _send ? _send->conversationId : QString(); }

bool SendController::uses(const std::shared_ptr<ApiServiceBase> &service) const { return _send && _send->service == service; }

// _inFlight is checked on both sides of the sign-in await, because another send can start while
// this one waits.
QCoro::Task<void> SendController::send(QString text, std::optional<MessageAttachment> attachment) {
  QPointer<SendController> self(this);
  // A send while one runs is refused with a notice and changes nothing of
  // the running one (its error text included), before and after sign-in.
  if (_inFlight) {
    emit sendRefused(kRefusedNotice);
    co_return;
  }
  const bool authenticated = co_await _authenticate();
  if (!self || _disposed) co_return;
  if (_inFlight) {
    emit sendRefused(kRefusedNotice);
    co_return;
  }
  if (!authenticated) {
    _parts.errorMessage =
        QStringLiteral("Connection error: unable to authenticate. Please check your internet connection and try again.");
    emit changed();
    co_return;
  }
  // Set before the model check, which clears it itself on failure; from here on _finish clears it.
  _inFlight = true;
  if (!_parts.models.currentApi() || !_parts.models.current()) {
    _parts.errorMessage = QStringLiteral("No AI service selected. Please choose a model from the selector.");
    _inFlight = false;
    emit changed();
    co_return;
  }
  auto send = std::make_shared<Send>();
  send->service = _parts.models.currentApi();
  send->model = _parts.models.current();
  _send = send;
  co_await _run(send, std::move(text), std::move(attachment));
}

QCoro::Task<void> SendController::_run(std::shared_ptr<Send> send, QString text, std::optional<MessageAttachment> attachment) {
  QPointer<SendController> self(this);
  ConversationStore &conversations = _parts.conversations;
  const AIService &model = *send->model;
  // Taken before the new message is added, so the edit check looks only at earlier images.
  const QList<ChatMessage> before = conversations.open() ? conversations.open()->messages() : QList<ChatMessage>();
  // What the reply is follows the model: a text model answers in text
  // whatever the words say. Only on an image model do the words choose
  // between an edit of the last image and a new one.
  const AIServiceCategory category = model.category();
  send->isMediaService = category != AIServiceCategory::textGeneration;
  send->isVideoRequest = category == AIServiceCategory::videoGeneration;
  bool editIntent = false;
  if (category == AIServiceCategory::imageGeneration && !MessageClassifier::isImageGenerationRequest(text) &&
      MessageClassifier::findLastImageUrl(before))
    editIntent = MessageClassifier::isImageEditIntent(text);
  send->isImageRequest = category == AIServiceCategory::imageGeneration;
  // Read once here for the media progress display, before any awaits.
  const int duration = model.getEffectiveVideoDuration();
  // A previous send's error is cleared; this send's failures set it again.
  _parts.errorMessage.reset();

  try {
    co_await _parts.ensureActiveConversation();
    if (!self) co_return;
    if (!conversations.open()) {
      _parts.errorMessage = QStringLiteral("Could not start conversation. Please try again.");
      emit changed();
      _finish(send);
      co_return;
    }
    ChatMessage user;
    user.content = text;
    user.timestamp = DateTime::now();
    user.type = MessageType::user;
    user.attachment = std::move(attachment);
    conversations.appendToOpen(std::move(user));
    emit changed();
    if (!self) co_return;
    emit messageAccepted();
    conversations.appendToOpen(aiMessage(QString(), send->model));
    emit changed();
    if (!self) co_return;
    // The reply goes to this conversation, whichever is open when it comes.
    send->conversationId = conversations.open()->id();

    // A media category other than image or video sets isMediaService but not these progress
    // fields.
    _isLoading = true;
    _streamed.clear();
    if (send->isImageRequest || send->isVideoRequest) {
      _isGeneratingMedia = true;
      _currentMediaIsVideo = send->isVideoRequest;
      _currentVideoDurationSeconds = duration;
      _currentMediaService = send->service;
    }
    emit changed();
    // The history excludes the empty placeholder just appended, so the user message is its last
    // entry.
    QList<ChatMessage> history = conversations.open() ? conversations.open()->messages() : QList<ChatMessage>();
    if (!history.isEmpty()) history.pop_back();
    co_await nextTurn();
    if (!self) co_return;

    // The edit road calls _finish itself; the queue road and the catch both fall through to the
    // _finish at the end. A destroyed controller returns without it.
    if (std::shared_ptr<Edit> edit = _editFor(send, history, text)) {
      co_await _editRoad(send, std::move(edit));
      if (self) _finish(send);
      co_return;
    }
    co_await _queueRoad(send, text, editIntent);
    if (!self) co_return;
  } catch (...) {
    if (!self) co_return;
    const std::exception_ptr error = std::current_exception();
    _parts.errorMessage = ErrorSanitizer::createUserFriendlyError(error);
    qCWarning(lcProviders).noquote() << "send failed:" << ErrorSanitizer::sanitizeError(error);
    const std::optional<Conversation> &open = conversations.open();
    _parts.reporting.sendFailed(error,
                                Json{{"service", model.name().toStdString()},
                                     {"service_type", aiServiceTypeToText(model.type()).toStdString()},
                                     {"message_length", text.size()},
                                     {"conversation_id", open ? open->id().toStdString() : "none"},
                                     {"is_image_request", send->isImageRequest},
                                     {"is_video_request", send->isVideoRequest}},
                                model.name());
    emit changed();
  }
  _finish(send);
}

// Returns null unless the model generates images and the text reads as an edit but not as a new
// image request. A GPT image model with no GPT image data in the history falls through to the edit
// by address.
std::shared_ptr<SendController::Edit> SendController::_editFor(const std::shared_ptr<Send> &send,
                                                               const QList<ChatMessage> &history, const QString &text) {
  if (send->model->category() != AIServiceCategory::imageGeneration || MessageClassifier::isImageGenerationRequest(text) ||
      !MessageClassifier::isImageEditIntent(text))
    return nullptr;
  auto edit = std::make_shared<Edit>();
  // A GPT image model edits its own last image file.
  if (isGptImageType(send->model->type()) && _createImageEdit) {
    if (std::optional<QString> path = MessageClassifier::findLastGptImageData(history)) {
      std::shared_ptr<ImageEditRunner> runner = _createImageEdit(*send->model);
      edit->run = [runner, path = *path, text, model = send->model]() { return editOne(runner, path, text, *model); };
      edit->cancel = [runner] { runner->cancelGeneration(); };
      edit->dispose = [runner] { runner->dispose(); };
      return edit;
    }
  }
  // Any other edit goes by the last image's address, with the edit model's
  // options as they are when it starts.
  if (_createKontextEdit) {
    if (std::optional<QString> url = MessageClassifier::findLastImageUrl(history)) {
      std::shared_ptr<KontextEditRunner> runner = _createKontextEdit();
      // The edit model's options are read when run is called, not when the edit is chosen.
      edit->run = [this, runner, url = *url, text, model = send->model]() {
        const std::shared_ptr<AIService> options = _parts.models.recordOrFirst(AIServiceType::falNanoBanana);
        std::optional<double> guidance;
        std::optional<int> numImages;
        if (options) {
          // Values equal to 3.5 and 1 are passed as unset; only other values reach the runner.
          if (options->getEffectiveKontextGuidanceScale() != 3.5) guidance = options->getEffectiveKontextGuidanceScale();
          if (options->getEffectiveKontextNumImages() != 1) numImages = options->getEffectiveKontextNumImages();
        }
        return runner->editImage(url, text, *model, guidance, numImages);
      };
      edit->cancel = [runner] { runner->cancelGeneration(); };
      edit->dispose = [runner] { runner->dispose(); };
      // Only the edit by address waits for the media service's cancel (see stopMediaGeneration).
      edit->afterMediaCancel = true;
      return edit;
    }
  }
  return nullptr;
}

// A stop that came before run starts takes the failure road with "Generation cancelled", so the
// placeholder gets a failure message. cancel and dispose run even if the controller is gone.
QCoro::Task<void> SendController::_editRoad(std::shared_ptr<Send> send, std::shared_ptr<Edit> edit) {
  QPointer<SendController> self(this);
  _isGeneratingMedia = true;
  _currentEdit = edit;
  emit changed();
  co_await nextTurn();
  std::optional<QList<ChatMessage>> result;
  std::exception_ptr error;
  if (self && !_stoppedByUser) {
    try {
      result = co_await edit->run();
    } catch (...) {
      error = std::current_exception();
    }
  } else {
    error = std::make_exception_ptr(Exception(QStringLiteral("Generation cancelled")));
  }
  edit->cancel();
  edit->dispose();
  if (!self) co_return;
  _isGeneratingMedia = false;
  _currentEdit = nullptr;
  _currentMediaService = nullptr;
  emit changed();
  if (!result) {
    _editFailed(send, error);
    co_return;
  }
  // An empty result leaves the placeholder as it is and schedules no save.
  if (result->isEmpty()) co_return;
  QList<ChatMessage> replies;
  for (const ChatMessage &m : *result) replies.push_back(_mediaReply(send, m.content));
  _parts.conversations.replaceLastAiMessage(send->conversationId, replies);
  _titleFromMessages(send->conversationId);
  _parts.conversations.scheduleSave(/*urgent=*/true);
  emit changed();
}

// A null error gives the generic "Image edit failed" text.
void SendController::_editFailed(const std::shared_ptr<Send> &send, const std::exception_ptr &error) {
  const QString friendly = error ? ErrorSanitizer::createUserFriendlyError(error) : QStringLiteral("Image edit failed");
  _parts.conversations.replaceLastAiMessage(send->conversationId,
                                            {aiMessage(QStringLiteral("Image edit failed: ") + friendly, send->model)});
  _titleFromMessages(send->conversationId);
  // The stored entry gets the failure too, not only the open copy.
  _parts.conversations.scheduleSave(/*urgent=*/true);
  _parts.errorMessage = friendly;
  emit changed();
}

// The conversation is found by id, not as the open one, so the reply goes where the send began; if
// it is gone, nothing is asked and _run finishes the send.
QCoro::Task<void> SendController::_queueRoad(std::shared_ptr<Send> send, QString text, bool editIntent) {
  QPointer<SendController> self(this);
  ConversationStore &conversations = _parts.conversations;
  const Conversation *conversation = conversations.find(send->conversationId);
  if (!conversation) co_return;
  QList<ChatMessage> history = conversation->messages();
  if (!history.isEmpty()) history.pop_back();

  // Called by the queue when a stream starts over; clearing the text keeps a restarted reply from
  // repeating the start.
  auto onReset = [self]() {
    if (!self) return;
    self->_streamed.clear();
    self->_lastStreamingNotify.reset();
  };
  StreamReader<StreamingResponse> reader(
      _queue->enqueueStreamingResponses(text, send->service, send->conversationId, history, onReset));

  // The queue marks its final failure piece; any other piece is reply text,
  // whatever it begins with. The reply's failure is the send's own: an
  // error shown meanwhile by anything else never becomes its content.
  while (std::optional<StreamingResponse> piece = co_await reader.next()) {
    if (!self) co_return;
    // A failure does not end the loop: the queue may still deliver text, and _isRetrying lets the
    // next text piece clear the error. The notify time is stamped so that the throttle counts from
    // this change.
    if (piece->isFailure) {
      QString friendly = piece->chunk;
      if (friendly.startsWith(kFailurePrefix)) friendly.remove(0, kFailurePrefix.size());
      send->failure = friendly;
      _parts.errorMessage = friendly;
      _isRetrying = true;
      _lastStreamingNotify = _timers.clock().monotonicMillis();
      emit changed();
      continue;
    }
    // After a stop, text pieces are dropped. Example: "Rendering" was stopped, so _streamed is
    // "Rendering\n\n[Stopped]"; a late accepted media piece is appended after it. With nothing
    // streamed it becomes "[Generation stopped]" followed by the piece.
    if (_stoppedByUser) {
      // The stop mark stays last; only a media result that still arrived
      // (its file is already in the media folder) is kept, after the mark,
      // so that no file stays without its message.
      if (_keepsLateMedia(send, piece->chunk)) {
        if (_streamed.isEmpty()) _streamed = kStoppedText;
        else if (!_streamed.endsWith(kStopMark)) _streamed += kStopMark;
        _streamed += piece->chunk;
      }
      continue;
    }
    if (_isRetrying) {
      _isRetrying = false;
      _parts.errorMessage.reset();
      send->failure.reset();
    }
    _streamed += piece->chunk;
    _notifyThrottled();
    _scheduleReplySave(send);
  }
  if (!self) co_return;

  // Only a reply that ended with no text, no failure and no stop counts as "No response received".
  if (_streamed.isEmpty() && !send->failure && !_stoppedByUser) {
    send->failure = QStringLiteral("No response received. Please try again.");
    _parts.errorMessage = send->failure;
  }
  // Example: stopped with nothing streamed and no failure gives kStoppedText; failed is still true
  // because _streamed is empty, so it is stored as a plain AI message, not through _mediaReply.
  QString content;
  if (!_streamed.isEmpty() && !send->failure) content = _streamed;
  // Stopped (by the user or the quit) before any text: no failure happened.
  else if (_stoppedByUser && !send->failure) content = kStoppedText;
  else content = send->failure.value_or(QStringLiteral("Failed to get response. Please try again later."));
  const bool failed = send->failure.has_value() || _streamed.isEmpty();

  // Only a successful reply is checked for a media file it names.
  const ChatMessage reply = failed ? aiMessage(content, send->model) : _mediaReply(send, content);
  conversations.replaceLastAiMessage(send->conversationId, {reply});
  _titleFromMessages(send->conversationId);
  conversations.scheduleSave(/*urgent=*/true);
  emit changed();

  // Variants follow only an image reply from a GPT image or falNanoBanana model, when the setting
  // asks for more than one and the text was not an edit.
  const AIServiceType type = send->model->type();
  const bool variantModel = isGptImageType(type) || type == AIServiceType::falNanoBanana;
  if (!reply.isImageMessage.value_or(false) || !variantModel || _parts.settings.imageVariants <= 1 || editIntent) co_return;
  co_await _variants(std::move(send), std::move(text), std::move(history));
}

// The reply already stored is variant 1; this asks for 2 through the setting. Example: with 4
// variants and a stop before variant 3, stopped is 2 and the notice reads "Stopped — 2 variants
// were not generated." The notice is set only if the conversation still exists.
QCoro::Task<void> SendController::_variants(std::shared_ptr<Send> send, QString text, QList<ChatMessage> history) {
  QPointer<SendController> self(this);
  int failures = 0;
  int stopped = 0;
  const int variants = _parts.settings.imageVariants;
  const auto isStopped = [&] { return !send->service || send->service->isGenerationCancelled() || _stoppedByUser; };
  for (int variant = 2; variant <= variants; ++variant) {
    // A stop ends the variants: none is asked for (and paid) after it.
    if (isStopped()) {
      stopped = variants - variant + 1;
      break;
    }
    try {
      // Each variant is sent with the same text and history as the first reply, not with the
      // variants before it.
      ChatMessage answer = co_await send->service->sendMessage(text, history);
      if (!self) co_return;
      _parts.conversations.appendTo(send->conversationId, _mediaReply(send, answer.content));
      emit changed();
    } catch (...) {
      if (!self) co_return;
      // Ended by the stop: not a failure; the rest are not asked for.
      if (isStopped()) {
        stopped = variants - variant + 1;
        break;
      }
      ++failures;
    }
  }
  if ((failures > 0 || stopped > 0) && _parts.conversations.find(send->conversationId)) {
    QStringList parts;
    if (failures > 0)
      parts << QString::number(failures) + QStringLiteral(" variant") + (failures == 1 ? QString() : QStringLiteral("s")) +
                   QStringLiteral(" could not be generated — the others were saved.");
    if (stopped > 0)
      parts << QStringLiteral("Stopped — ") + QString::number(stopped) +
                   (stopped == 1 ? QStringLiteral(" variant was") : QStringLiteral(" variants were")) +
                   QStringLiteral(" not generated.");
    _parts.errorMessage = parts.join(QLatin1Char(' '));
    emit changed();
  }
}

// Only a media service's piece that names a media record the media policy accepts is kept after a
// stop.
bool SendController::_keepsLateMedia(const std::shared_ptr<Send> &send, const QString &piece) const {
  if (!send->isMediaService) return false;
  const std::optional<MediaRecord> found = findMediaRecord(piece);
  return found && _mediaPolicy.accept(*found).has_value();
}

// The media policy decides whether the named file is shown; a text model's reply is returned as
// plain text.
ChatMessage SendController::_mediaReply(const std::shared_ptr<Send> &send, const QString &content) const {
  ChatMessage reply = aiMessage(content, send->model);
  // Only a media model's result names a file, and only one of ours.
  if (!send->isMediaService) return reply;
  return showingMedia(std::move(reply), _mediaPolicy);
}

// Restores the idle values, the video duration back to 8.
void SendController::_endMedia() {
  _isGeneratingMedia = false;
  _currentMediaIsVideo = false;
  _currentVideoDurationSeconds = 8;
  _currentMediaService = nullptr;
  _currentEdit = nullptr;
}

// _send is cleared only if it is still this send, so a later send's record survives. The service
// is disposed only when the selected model changed during the send.
void SendController::_finish(const std::shared_ptr<Send> &send) {
  if (_send == send) _send = nullptr;
  _replySave.cancel();
  _parts.conversations.endReply();
  _inFlight = false;
  _isLoading = false;
  _isRetrying = false;
  _streamed.clear();
  _lastStreamingNotify.reset();
  if (_isGeneratingMedia) _endMedia();
  _stoppedByUser = false;
  // The model changed during the send: its service was kept for it until now.
  if (send->service && send->service != _parts.models.currentApi()) send->service->dispose();
  emit changed();
}

// The target is the running send's conversation, else the open one. Only an empty AI placeholder
// is replaced; a last message with text is left alone. The placeholder's timestamp and service are
// kept.
void SendController::_markStopped(const QString &content) {
  const std::optional<Conversation> &open = _parts.conversations.open();
  const QString id = _send && !_send->conversationId.isEmpty() ? _send->conversationId : open ? open->id() : QString();
  if (id.isEmpty()) return;
  const std::optional<Conversation> conversation = _parts.conversations.findOrOpen(id);
  if (!conversation || conversation->messages().isEmpty()) return;
  const ChatMessage &last = conversation->messages().back();
  if (last.type != MessageType::ai || !last.content.isEmpty()) return;
  ChatMessage mark;
  mark.content = content;
  mark.type = MessageType::ai;
  mark.timestamp = last.timestamp;
  mark.aiService = last.aiService;
  QList<ChatMessage> messages = conversation->messages();
  messages.back() = std::move(mark);
  Conversation::Changes changes;
  changes.messages = std::move(messages);
  _parts.conversations.put(conversation->copyWith(changes));
  _titleFromMessages(id);
}

// A conversation is written back only when withTitleFromMessages returns a new one.
void SendController::_titleFromMessages(const QString &conversationId) {
  const std::optional<Conversation> conversation = _parts.conversations.findOrOpen(conversationId);
  if (!conversation) return;
  if (std::optional<Conversation> titled = withTitleFromMessages(*conversation)) _parts.conversations.put(*titled);
}

// Only while loading. The queue stream, the current service and, when the model changed mid-send,
// the send's own service are all cancelled. The stop mark is added to the streamed text before
// _markStopped uses it.
void SendController::stopGenerating() {
  if (!_isLoading) return;
  _stoppedByUser = true;
  _replySave.cancel();
  const std::shared_ptr<ApiServiceBase> &current = _parts.models.currentApi();
  _queue->cancelCurrentStream();
  if (current) current->cancelCurrentRequest();
  if (_send && _send->service && _send->service != current) _send->service->cancelCurrentRequest();
  if (!_streamed.isEmpty()) _streamed += kStopMark;
  _markStopped(_streamed.isEmpty() ? kStoppedText : _streamed);
  _isLoading = false;
  emit changed();
  _parts.conversations.scheduleSave(/*urgent=*/true);
}

// Needs media in progress and something to cancel. If the media service's cancel throws, an edit
// marked afterMediaCancel is not cancelled, while a GPT image edit still is; errors from the
// edit's cancel are ignored.
void SendController::stopMediaGeneration() {
  if (!_isGeneratingMedia || (!_currentMediaService && !_currentEdit)) return;
  _stoppedByUser = true;
  bool mediaCancelled = true;
  if (_currentMediaService) {
    try {
      _currentMediaService->cancelGeneration();
    } catch (...) {
      mediaCancelled = false;
    }
  }
  if (_currentEdit && (mediaCancelled || !_currentEdit->afterMediaCancel)) {
    try {
      _currentEdit->cancel();
    } catch (...) {}
  }
  _markStopped(kStoppedText);
  _endMedia();
  emit changed();
  _parts.conversations.scheduleSave(/*urgent=*/true);
}

// Does not call _finish; _disposed makes a send still waiting for sign-in return without starting.
void SendController::dispose() {
  _disposed = true;
  _trailingNotify.cancel();
  _replySave.cancel();
  if (_send && _send->service && _send->service != _parts.models.currentApi()) _send->service->dispose();
  _inFlight = false;
}

// Download progress shares the streaming throttle.
void SendController::downloadProgressed(double) { _notifyThrottled(); }

// While a save is pending, later pieces start no new one; the callback saves the text as it is
// when it fires. Example: a store write of 400 ms gives an 800 ms delay; one of 100 ms gives the
// 500 ms floor.
void SendController::_scheduleReplySave(const std::shared_ptr<Send> &send) {
  // A media reply's pieces are progress lines: its empty placeholder reads
  // as stopped, as a stop leaves it.
  if (send->isMediaService || send->isImageRequest || send->isVideoRequest || _replySave.isPending()) return;
  // One write per interval however fast the pieces come; a store that
  // writes slowly (a long conversation) stretches it.
  const qint64 delay = std::max<qint64>(kReplySaveMillis, 2 * _parts.conversations.replyWriteMillis());
  std::weak_ptr<Send> weak = send;
  _replySave.start(std::chrono::milliseconds(delay), this, [this, weak] {
    const std::shared_ptr<Send> current = weak.lock();
    // A finished or replaced send, a stop, or empty text skips the save.
    if (!current || current != _send || _stoppedByUser || _streamed.isEmpty() || current->conversationId.isEmpty()) return;
    _parts.conversations.saveReply(current->conversationId, _streamed + kStopMark);
  });
}

// Example: last notify at 100 ms and a piece at 110 ms starts a 6 ms trailing timer; a piece at
// 120 ms notifies at once.
void SendController::_notifyThrottled() {
  const qint64 now = _timers.clock().monotonicMillis();
  if (!_lastStreamingNotify || now - *_lastStreamingNotify >= 16) {
    _lastStreamingNotify = now;
    emit changed();
    return;
  }
  // The last piece before a pause still shows: one notify once the 16 ms
  // are up, not only with the next piece.
  if (_trailingNotify.isPending()) return;
  _trailingNotify.start(std::chrono::milliseconds(16 - (now - *_lastStreamingNotify)), this, [this]() {
    _lastStreamingNotify = _timers.clock().monotonicMillis();
    emit changed();
  });
}

} // namespace orvel
