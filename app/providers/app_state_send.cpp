// Sending a message and stopping it: the part of AppState that runs while
// a reply streams or an image is generated or edited.
#include "providers/app_state.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/stream.h"
#include "core/stream_reader.h"
#include "providers/message_classifier.h"
#include "providers/providers_log.h"
#include "services/api/api_service_base.h"
#include "services/queue/message_queue_handler.h"
#include "utils/error_sanitizer.h"

#include <QPointer>

namespace orvel {

namespace {

// Stripped from a failure piece before its text is shown or stored.
const QString kFailurePrefix = QStringLiteral("ERROR: ");
// Appended after partial text on a stop; _queueRoad checks endsWith so the mark is added only
// once.
const QString kStopMark = QStringLiteral("\n\n[Stopped]");
const QString kRefusedNotice =
    QStringLiteral("A reply is still being generated. Wait for it or stop it, then send again.");

// Lets the event loop run once, so the views can show what just changed.
QCoro::Task<void> nextTurn() {
  auto turn = StreamController<int>::create();
  StreamReader<int> reader(turn->stream());
  // Closed before the read, so the awaited next() ends with no value; the wait is the only
  // purpose.
  turn->close();
  co_await reader.next();
}

bool isGptImageType(AIServiceType type) { return type == AIServiceType::gptImage1 || type == AIServiceType::gptImage1Mini; }

ChatMessage aiMessage(QString content, const std::shared_ptr<AIService> &model) {
  ChatMessage m;
  m.content = std::move(content);
  m.type = MessageType::ai;
  m.timestamp = DateTime::now();
  // A null model leaves aiService unset.
  if (model) m.aiService = *model;
  return m;
}

} // namespace

QCoro::Task<void> AppState::sendMessage(QString text, std::optional<MessageAttachment> attachment) {
  // Guards every resume point: if the object is destroyed while a co_await is suspended, self
  // becomes null and the coroutine returns without touching members.
  QPointer<AppState> self(this);
  // A send while one runs is refused with a notice and changes nothing of
  // the running one (its error text included), before and after sign-in.
  if (_sendInFlight) {
    emit sendRefused(kRefusedNotice);
    co_return;
  }
  // The sign-in is awaited before the send is marked in flight, so two sends can both wait here;
  // the second check below settles which one proceeds.
  const bool authenticated = co_await _deps.authenticate();
  if (!self || _isDisposed) co_return;
  if (_sendInFlight) {
    emit sendRefused(kRefusedNotice);
    co_return;
  }
  if (!authenticated) {
    _errorMessage =
        QStringLiteral("Connection error: unable to authenticate. Please check your internet connection and try again.");
    notifyListeners();
    co_return;
  }
  // Set before any later await, so a send arriving during this run is refused.
  _sendInFlight = true;
  if (!_currentApiService || !_currentService) {
    _errorMessage = QStringLiteral("No AI service selected. Please choose a model from the selector.");
    // Cleared here because no _runSend, and so no _finishSend, runs for this attempt.
    _sendInFlight = false;
    notifyListeners();
    co_return;
  }
  // The Send keeps the service and model chosen now, so a model change during the send does not
  // redirect it; _finishSend disposes that service if it is no longer the current one.
  auto send = std::make_shared<Send>();
  send->service = _currentApiService;
  send->model = _currentService;
  _send = send;
  co_await _runSend(send, std::move(text), std::move(attachment));
}

QCoro::Task<void> AppState::_runSend(std::shared_ptr<Send> send, QString text, std::optional<MessageAttachment> attachment) {
  QPointer<AppState> self(this);
  const AIService &model = *send->model;
  const QList<ChatMessage> before = currentMessages();
  // An image request is either worded as one or sent to a gptImage1 or gptImage1Mini model; a
  // video request likewise by wording or by a video model.
  send->isImageRequest = MessageClassifier::isImageGenerationRequest(text) || isGptImageType(model.type());
  send->isVideoRequest = MessageClassifier::isVideoGenerationRequest(text) || model.isVideoService();
  // Any category other than text generation counts as a media service, which decides whether
  // replies are checked for media files.
  send->isMediaService = model.category() != AIServiceCategory::textGeneration;
  bool editIntent = false;
  // editIntent is evaluated only for an image-generation model whose conversation already has an
  // image and whose text is not classed as image or video; later it suppresses extra variants.
  if (!send->isImageRequest && !send->isVideoRequest && model.category() == AIServiceCategory::imageGeneration &&
      MessageClassifier::findLastImageUrl(before))
    editIntent = MessageClassifier::isImageEditIntent(text);
  // Read before any await, so progress shows the duration of the model the send started with.
  const int duration = model.getEffectiveVideoDuration();
  _errorMessage.reset();

  try {
    // May create a conversation; if none is open afterwards, the send ends with a notice.
    co_await ensureActiveConversation();
    if (!self) co_return;
    if (!_currentConversation) {
      _errorMessage = QStringLiteral("Could not start conversation. Please try again.");
      notifyListeners();
      _finishSend(send);
      co_return;
    }
    ChatMessage user;
    user.content = text;
    user.timestamp = DateTime::now();
    user.type = MessageType::user;
    user.attachment = std::move(attachment);
    co_await addMessage(std::move(user));
    if (!self) co_return;
    emit messageAccepted();
    // An empty AI message is the placeholder that the reply, a failure or a stop mark later
    // replaces.
    co_await addMessage(aiMessage(QString(), send->model));
    if (!self) co_return;
    // The reply goes to this conversation, whichever is open when it comes.
    send->conversationId = _currentConversation->id();

    _isLoading = true;
    _currentStreamedResponse.clear();
    if (send->isImageRequest || send->isVideoRequest) {
      _isGeneratingMedia = true;
      _currentMediaIsVideo = send->isVideoRequest;
      _currentVideoDurationSeconds = duration;
      _currentMediaService = send->service;
    }
    notifyListeners();
    QList<ChatMessage> history = currentMessages();
    // The history sent with the request leaves out the empty placeholder just added.
    if (!history.isEmpty()) history.pop_back();
    // Lets the views show the loading state before the request starts.
    co_await nextTurn();
    if (!self) co_return;

    // Edits are tried only when the text is an edit but not a new image: a gptImage model with an
    // edit runner edits its last image data, otherwise the Kontext runner edits the last image
    // URL; with neither, the request goes through the queue.
    if (!MessageClassifier::isImageGenerationRequest(text) && MessageClassifier::isImageEditIntent(text)) {
      if (isGptImageType(model.type()) && _deps.createImageEdit) {
        if (std::optional<QString> path = MessageClassifier::findLastGptImageData(history)) {
          co_await _gptImageEdit(send, *path, text);
          // Needed here because the early return skips the _finishSend at the end.
          if (self) _finishSend(send);
          co_return;
        }
      }
      if (_deps.createKontextEdit) {
        if (std::optional<QString> url = MessageClassifier::findLastImageUrl(history)) {
          co_await _kontextEdit(send, *url, text);
          if (self) _finishSend(send);
          co_return;
        }
      }
    }
    co_await _queueRoad(send, text, editIntent);
    if (!self) co_return;
  } catch (...) {
    if (!self) co_return;
    const std::exception_ptr error = std::current_exception();
    _errorMessage = ErrorSanitizer::createUserFriendlyError(error);
    qCWarning(lcProviders).noquote() << "send failed:" << ErrorSanitizer::sanitizeError(error);
    _reporting.sendFailed(error,
                          Json{{"service", model.name().toStdString()},
                               {"service_type", aiServiceTypeToText(model.type()).toStdString()},
                               {"message_length", text.size()},
                               {"conversation_id", _currentConversation ? _currentConversation->id().toStdString() : "none"},
                               {"is_image_request", send->isImageRequest},
                               {"is_video_request", send->isVideoRequest}},
                          model.name());
    notifyListeners();
  }
  // Reached after the catch too, so the flags are reset on success and failure alike.
  _finishSend(send);
}

QCoro::Task<void> AppState::_gptImageEdit(std::shared_ptr<Send> send, QString path, QString text) {
  QPointer<AppState> self(this);
  // A fresh runner for each edit, kept in _currentImageEdit so stopMediaGeneration can cancel it.
  std::shared_ptr<ImageEditRunner> edit = _deps.createImageEdit(*send->model);
  _isGeneratingMedia = true;
  _currentImageEdit = edit;
  notifyListeners();
  co_await nextTurn();
  std::optional<ChatMessage> result;
  std::exception_ptr error;
  // A stop made during the pause above skips the request and records a cancellation as the error.
  if (self && !_generationStoppedByUser) {
    try {
      result = co_await edit->editImage(path, text, *send->model);
    } catch (...) {
      error = std::current_exception();
    }
  } else {
    error = std::make_exception_ptr(Exception(QStringLiteral("Generation cancelled")));
  }
  // The runner is cancelled and disposed in every case, success included, before self is checked;
  // these calls use only the local runner.
  edit->cancelGeneration();
  edit->dispose();
  if (!self) co_return;
  _isGeneratingMedia = false;
  _currentImageEdit = nullptr;
  _currentMediaService = nullptr;
  notifyListeners();
  // No result, whether an exception was thrown or the edit was cancelled, goes to _editFailed,
  // which writes the failure into the placeholder.
  if (!result) {
    _editFailed(send, error);
    co_return;
  }
  // _mediaReply attaches the file only if the media policy accepts it; otherwise the content stays
  // plain text.
  ChatMessage reply = _mediaReply(send, result->content);
  _replaceLastAiMessage(send->conversationId, {reply});
  _scheduleSave(/*urgent=*/true);
  notifyListeners();
}

QCoro::Task<void> AppState::_kontextEdit(std::shared_ptr<Send> send, QString url, QString text) {
  QPointer<AppState> self(this);
  std::shared_ptr<KontextEditRunner> edit = _deps.createKontextEdit();
  _isGeneratingMedia = true;
  _currentKontextService = edit;
  notifyListeners();
  co_await nextTurn();
  std::shared_ptr<AIService> options;
  // Options come from the first falNanoBanana record, or else from the first configured record;
  // with no records, neither option is passed.
  for (const auto &record : _configuredServices) {
    if (record->type() == AIServiceType::falNanoBanana) {
      options = record;
      break;
    }
  }
  if (!options && !_configuredServices.isEmpty()) options = _configuredServices.front();
  std::optional<double> guidance;
  std::optional<int> numImages;
  if (options) {
    // A guidance equal to 3.5 or an image count equal to 1 is passed as none; a count of 4 is
    // passed as 4.
    if (options->getEffectiveKontextGuidanceScale() != 3.5) guidance = options->getEffectiveKontextGuidanceScale();
    if (options->getEffectiveKontextNumImages() != 1) numImages = options->getEffectiveKontextNumImages();
  }
  std::optional<QList<ChatMessage>> result;
  std::exception_ptr error;
  if (self && !_generationStoppedByUser) {
    try {
      result = co_await edit->editImage(url, text, *send->model, guidance, numImages);
    } catch (...) {
      error = std::current_exception();
    }
  } else {
    error = std::make_exception_ptr(Exception(QStringLiteral("Generation cancelled")));
  }
  edit->cancelGeneration();
  edit->dispose();
  if (!self) co_return;
  _isGeneratingMedia = false;
  _currentKontextService = nullptr;
  if (!result) {
    _editFailed(send, error);
    co_return;
  }
  // An empty result list leaves the placeholder as it is and schedules no save; _runSend still
  // finishes the send.
  if (result->isEmpty()) co_return;
  QList<ChatMessage> replies;
  // Each returned image becomes its own AI message, and together they replace the one placeholder.
  for (const ChatMessage &m : *result) replies.push_back(_mediaReply(send, m.content));
  _replaceLastAiMessage(send->conversationId, replies);
  _scheduleSave(/*urgent=*/true);
  notifyListeners();
}

void AppState::_editFailed(const std::shared_ptr<Send> &send, const std::exception_ptr &error) {
  // A null error (no result and no exception) gets a generic text.
  const QString friendly = error ? ErrorSanitizer::createUserFriendlyError(error) : QStringLiteral("Image edit failed");
  _replaceLastAiMessage(send->conversationId, {aiMessage(QStringLiteral("Image edit failed: ") + friendly, send->model)});
  // The stored entry gets the failure too, not only the open copy.
  _scheduleSave(/*urgent=*/true);
  // The same friendly text also becomes the shown error.
  _errorMessage = friendly;
  notifyListeners();
}

QCoro::Task<void> AppState::_queueRoad(std::shared_ptr<Send> send, QString text, bool editIntent) {
  QPointer<AppState> self(this);
  // Looked up by the send's id, not the open conversation, so switching conversations does not
  // redirect the reply; a conversation deleted by now ends the send here.
  const Conversation *conversation = _findById(send->conversationId);
  if (!conversation) co_return;
  QList<ChatMessage> history = conversation->messages();
  if (!history.isEmpty()) history.pop_back();

  // When the queue calls this, the text streamed so far and the throttle time are dropped; it
  // captures self, so it is a no-op once the object is gone.
  auto onReset = [self]() {
    if (!self) return;
    self->_currentStreamedResponse.clear();
    self->_lastStreamingNotify.reset();
  };
  StreamReader<StreamingResponse> reader(
      _messageQueueHandler->enqueueStreamingResponses(text, send->service, send->conversationId, history, onReset));

  // The queue marks its final failure piece; any other piece is reply text,
  // whatever it begins with. The reply's failure is the send's own: an
  // error shown meanwhile by anything else never becomes its content.
  while (std::optional<StreamingResponse> piece = co_await reader.next()) {
    if (!self) co_return;
    // A failure piece does not end the loop: the error is shown with isRetrying set, and text
    // arriving later clears it again.
    if (piece->isFailure) {
      QString friendly = piece->chunk;
      if (friendly.startsWith(kFailurePrefix)) friendly.remove(0, kFailurePrefix.size());
      send->failure = friendly;
      _errorMessage = friendly;
      _isRetrying = true;
      // Stamps the notify time, so the throttle counts from this immediate notify.
      _lastStreamingNotify = currentClock().monotonicMillis();
      notifyListeners();
      continue;
    }
    if (_generationStoppedByUser) {
      // The stop mark stays last; only a media result that still arrived
      // (its file is already in the media folder) is kept, after the mark,
      // so that no file stays without its message.
      if (_keepsLateMedia(send, piece->chunk)) {
        if (_currentStreamedResponse.isEmpty()) _currentStreamedResponse = QStringLiteral("[Generation stopped]");
        else if (!_currentStreamedResponse.endsWith(kStopMark)) _currentStreamedResponse += kStopMark;
        _currentStreamedResponse += piece->chunk;
      }
      continue;
    }
    // Text after a failure means the failure no longer holds, so error, flag and the send's
    // failure are all cleared.
    if (_isRetrying) {
      _isRetrying = false;
      _errorMessage.reset();
      send->failure.reset();
    }
    _currentStreamedResponse += piece->chunk;
    _notifyThrottled();
  }
  if (!self) co_return;

  // A stream that ended with no text, no failure and no stop counts as failed.
  if (_currentStreamedResponse.isEmpty() && !send->failure && !_generationStoppedByUser) {
    send->failure = QStringLiteral("No response received. Please try again.");
    _errorMessage = send->failure;
  }
  QString content;
  // Text "Hi" with no failure gives content "Hi" and failed false; a failure "Timeout" gives
  // content "Timeout" and failed true, even if some text arrived.
  if (!_currentStreamedResponse.isEmpty() && !send->failure) content = _currentStreamedResponse;
  else content = send->failure.value_or(QStringLiteral("Failed to get response. Please try again later."));
  const bool failed = send->failure.has_value() || _currentStreamedResponse.isEmpty();

  // Only a successful reply is checked for a media file.
  const ChatMessage reply = failed ? aiMessage(content, send->model) : _mediaReply(send, content);
  _replaceLastAiMessage(send->conversationId, {reply});
  _scheduleSave(/*urgent=*/true);
  notifyListeners();

  const AIServiceType type = send->model->type();
  const bool variantModel = isGptImageType(type) || type == AIServiceType::falNanoBanana;
  // Extra variants only for an image reply from a gptImage or falNanoBanana model, with
  // imageVariants above 1 and no edit intent; imageVariants 3 asks for variants 2 and 3.
  if (!reply.isImageMessage.value_or(false) || !variantModel || _settings.imageVariants <= 1 || editIntent) co_return;
  int failures = 0;
  int stopped = 0;
  const int variants = _settings.imageVariants;
  // Checked before each request and after a failed one; a null service also counts as stopped.
  const auto isStopped = [&] { return !send->service || send->service->isGenerationCancelled() || _generationStoppedByUser; };
  for (int variant = 2; variant <= variants; ++variant) {
    // A stop ends the variants: none is asked for (and paid) after it.
    if (isStopped()) {
      // Counts this and every later variant as not generated: a stop before variant 2 of 4 gives
      // 3.
      stopped = variants - variant + 1;
      break;
    }
    try {
      // Each variant is a direct request to the send's service with the same history, bypassing
      // the queue, and is appended instead of replacing.
      ChatMessage answer = co_await send->service->sendMessage(text, history);
      if (!self) co_return;
      ChatMessage checked = _mediaReply(send, answer.content);
      const Conversation *target = _findById(send->conversationId);
      if (target) {
        QList<ChatMessage> messages = target->messages();
        messages.push_back(std::move(checked));
        Conversation::Changes changes;
        changes.messages = std::move(messages);
        changes.lastModified = DateTime::now();
        _putConversation(target->copyWith(changes));
        // Not urgent, unlike the save of the first reply.
        _scheduleSave();
      }
      notifyListeners();
    } catch (...) {
      if (!self) co_return;
      // Ended by the stop: not a failure; the rest are not asked for.
      if (isStopped()) {
        stopped = variants - variant + 1;
        break;
      }
      // A failed variant does not stop the rest.
      ++failures;
    }
  }
  // Shown only while the conversation exists: 1 failure and 2 stopped give "1 variant could not be
  // generated — the others were saved. Stopped — 2 variants were not generated."
  if ((failures > 0 || stopped > 0) && _findById(send->conversationId)) {
    QStringList parts;
    if (failures > 0)
      parts << QString::number(failures) + QStringLiteral(" variant") + (failures == 1 ? QString() : QStringLiteral("s")) +
                   QStringLiteral(" could not be generated — the others were saved.");
    if (stopped > 0)
      parts << QStringLiteral("Stopped — ") + QString::number(stopped) +
                   (stopped == 1 ? QStringLiteral(" variant was") : QStringLiteral(" variants were")) + QStringLiteral(" not generated.");
    _errorMessage = parts.join(QLatin1Char(' '));
    notifyListeners();
  }
}

bool AppState::_keepsLateMedia(const std::shared_ptr<Send> &send, const QString &piece) const {
  // Only a media service's piece that names a file the media policy accepts is kept after a stop.
  if (!send->isMediaService) return false;
  const std::optional<MediaRecord> found = findMediaRecord(piece);
  return found && _mediaPolicy.accept(*found).has_value();
}

ChatMessage AppState::_mediaReply(const std::shared_ptr<Send> &send, const QString &content) const {
  ChatMessage reply = aiMessage(content, send->model);
  // Only a media model's result names a file, and only one of ours.
  if (!send->isMediaService) return reply;
  const std::optional<MediaRecord> found = findMediaRecord(content);
  // Each check that fails leaves a plain-text reply.
  if (!found) return reply;
  const std::optional<MediaRecord> record = _mediaPolicy.accept(*found);
  if (!record) return reply;
  reply.isImageMessage = record->isImage;
  reply.isVideoMessage = record->isVideo;
  // The path goes to imagePath or videoPath by the record's kind; mediaUrl is set either way.
  if (record->isImage) reply.imagePath = record->path;
  if (record->isVideo) reply.videoPath = record->path;
  reply.mediaUrl = record->url;
  return reply;
}

void AppState::_finishSend(const std::shared_ptr<Send> &send) {
  // Clears _send only if it is still this send, so a newer send's record is not dropped.
  if (_send == send) _send = nullptr;
  _sendInFlight = false;
  _isLoading = false;
  _isRetrying = false;
  _currentStreamedResponse.clear();
  _lastStreamingNotify.reset();
  if (_isGeneratingMedia) {
    _isGeneratingMedia = false;
    _currentMediaIsVideo = false;
    _currentVideoDurationSeconds = 8;
    _currentMediaService = nullptr;
    _currentKontextService = nullptr;
    _currentImageEdit = nullptr;
  }
  // The stop flag lasts until the send finishes, so late pieces and variants still see it.
  _generationStoppedByUser = false;
  // The model changed during the send: its service was kept for it until now.
  if (send->service && send->service != _currentApiService) send->service->dispose();
  notifyListeners();
}

void AppState::_markStopped(const QString &content) {
  // Prefers the send's conversation, then the open one; with neither, nothing is marked.
  const QString id = _send && !_send->conversationId.isEmpty() ? _send->conversationId
                     : _currentConversation                      ? _currentConversation->id()
                                                                 : QString();
  if (id.isEmpty()) return;
  const Conversation *found = _findById(id);
  std::optional<Conversation> conversation;
  if (found) conversation = *found;
  else if (_currentConversation && _currentConversation->id() == id) conversation = _currentConversation;
  if (!conversation || conversation->messages().isEmpty()) return;
  const ChatMessage &last = conversation->messages().back();
  // Only an empty AI placeholder is replaced; a reply that already has content is left alone.
  if (last.type != MessageType::ai || !last.content.isEmpty()) return;
  ChatMessage mark;
  mark.content = content;
  mark.type = MessageType::ai;
  // Keeps the placeholder's timestamp and model, so only the content changes.
  mark.timestamp = last.timestamp;
  mark.aiService = last.aiService;
  QList<ChatMessage> messages = conversation->messages();
  messages.back() = std::move(mark);
  Conversation::Changes changes;
  changes.messages = std::move(messages);
  _putConversation(conversation->copyWith(changes));
}

void AppState::stopGenerating() {
  // Acts only while a reply is loading.
  if (!_isLoading) return;
  _generationStoppedByUser = true;
  _messageQueueHandler->cancelCurrentStream();
  if (_currentApiService) _currentApiService->cancelCurrentRequest();
  // The send's own service is cancelled too when the model changed during the send.
  if (_send && _send->service && _send->service != _currentApiService) _send->service->cancelCurrentRequest();
  // Streamed "Hello" becomes "Hello\n\n[Stopped]" and replaces the placeholder; with nothing
  // streamed, the placeholder becomes "[Generation stopped]".
  if (!_currentStreamedResponse.isEmpty()) _currentStreamedResponse += kStopMark;
  _markStopped(_currentStreamedResponse.isEmpty() ? QStringLiteral("[Generation stopped]") : _currentStreamedResponse);
  // Loading ends now, but the send stays in flight until its coroutine reaches _finishSend.
  _isLoading = false;
  notifyListeners();
  _scheduleSave(/*urgent=*/true);
}

void AppState::stopMediaGeneration() {
  // Needs media generation running and at least one of the three cancellable runners.
  if (!_isGeneratingMedia || (!_currentMediaService && !_currentKontextService && !_currentImageEdit)) return;
  _generationStoppedByUser = true;
  bool mediaCancelled = true;
  if (_currentMediaService) {
    try {
      _currentMediaService->cancelGeneration();
    } catch (...) {
      // A throw from the media service's cancel skips the Kontext cancel; the image-edit cancel
      // runs either way and its throw is ignored.
      mediaCancelled = false;
    }
  }
  if (_currentImageEdit) {
    try {
      _currentImageEdit->cancelGeneration();
    } catch (...) {
    }
  }
  if (mediaCancelled && _currentKontextService) {
    try {
      _currentKontextService->cancelGeneration();
    } catch (...) {
    }
  }
  // The state below is reset whether or not the cancels succeeded.
  _markStopped(QStringLiteral("[Generation stopped]"));
  _isGeneratingMedia = false;
  _currentMediaIsVideo = false;
  _currentVideoDurationSeconds = 8;
  _currentMediaService = nullptr;
  _currentKontextService = nullptr;
  _currentImageEdit = nullptr;
  notifyListeners();
  _scheduleSave(/*urgent=*/true);
}

} // namespace orvel
