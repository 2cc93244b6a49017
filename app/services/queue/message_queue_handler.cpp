/*
 * Each enqueue makes a per-message broadcast channel, kept in _streamControllers under a fresh id,
 * and a QueuedMessage whose callbacks feed that channel. _callerStream wraps the channel into the
 * caller's stream and ties the caller's cancel to _abandon. _processQueue drains the deque from
 * its head: _processStreamingMessage runs one attempt through _runAttempt and falls back across
 * Claude models on a model error. It then either finishes the head or hands a retryable error to
 * _handleMessageFailure, which requeues the message at the back with the next retry count after a
 * delay. The running state (current id and service, _stopCurrentAttempt, _restorePreferredModel,
 * the cancel flags) is shared with cancelCurrentStream, dispose and _abandon, and every coroutine
 * stops touching it once a cancel or dispose has bumped _generation.
 */
#include "services/queue/message_queue_handler.h"

#include "core/clock.h"
#include "core/stream_reader.h"
#include "core/task_timeout.h"
#include "core/timers.h"
#include "services/api/api_crash_reporting.h"
#include "services/api/api_service_base.h"
#include "services/queue/queue_log.h"

#include <QPointer>

#include <algorithm>

namespace orvel {

namespace {

// True when text contains at least one needle as a case-sensitive substring; callers lower-case
// the text first where case must not matter.
bool containsAny(const QString &text, std::initializer_list<const char *> needles) {
  return std::any_of(needles.begin(), needles.end(), [&text](const char *n) { return text.contains(QLatin1String(n)); });
}

} // namespace

MessageQueueHandler::MessageQueueHandler(Timers &timers, QObject *parent) : QObject(parent), _timers(timers) {}

MessageQueueHandler::~MessageQueueHandler() {
  // Set first so _notify stays silent and any coroutine still suspended finds _isCurrent false
  // when it resumes.
  _disposed = true;
  for (auto &[id, channel] : _streamControllers) channel->close();
}

Stream<QString> MessageQueueHandler::enqueueStreamingMessage(QString message, std::shared_ptr<ApiServiceBase> service,
                                                             QString conversationId, QList<ChatMessage> history,
                                                             std::function<void()> onReset) {
  const auto [id, channel] =
      _enqueue(std::move(message), std::move(service), conversationId, std::move(history), std::move(onReset));
  // The caller sees only the text of each piece; the final failure comes through as plain text
  // starting with "ERROR: ".
  return _callerStream<QString>(id, channel, [](const StreamingResponse &response) { return response.chunk; });
}

Stream<StreamingResponse> MessageQueueHandler::enqueueStreamingResponses(QString message, std::shared_ptr<ApiServiceBase> service,
                                                                         QString conversationId, QList<ChatMessage> history,
                                                                         std::function<void()> onReset) {
  const auto [id, channel] =
      _enqueue(std::move(message), std::move(service), conversationId, std::move(history), std::move(onReset));
  // Pieces pass through whole, with their message id and isFailure flag.
  return _callerStream<StreamingResponse>(id, channel, [](const StreamingResponse &response) { return response; });
}

std::pair<QString, MessageQueueHandler::Channel>
MessageQueueHandler::_enqueue(QString message, std::shared_ptr<ApiServiceBase> service, const QString &conversationId,
                              QList<ChatMessage> history, std::function<void()> onReset) {
  // Two sends in one millisecond must not share a channel: the later ones
  // get a suffix, the first keeps the plain form.
  const QString base = conversationId + QLatin1Char('_') + QString::number(_timers.clock().wallMillis());
  // An id is in use while its channel is open or while a queued entry still carries it, as the
  // running head does after its caller left and its channel entry was erased.
  auto taken = [this](const QString &id) {
    return _streamControllers.count(id) > 0 ||
           std::any_of(_queue.begin(), _queue.end(), [&id](const QueuedMessage &q) { return q.id == id; });
  };
  QString id = base;
  // Example: base "c1_5000" taken gives "c1_5000_2", then "c1_5000_3"; the first free one is used.
  for (int n = 2; taken(id); ++n) id = base + QLatin1Char('_') + QString::number(n);

  // The map entry, the two callbacks below and _callerStream's subscription all share this
  // channel.
  auto channel = StreamController<StreamingResponse>::create(/*broadcast=*/true);
  _streamControllers[id] = channel;

  QueuedMessage queued;
  queued.message = std::move(message);
  queued.service = std::move(service);
  queued.retryCount = 0;
  queued.isStreaming = true;
  queued.id = id;
  queued.history = std::move(history);
  // The callbacks hold the channel itself, not the map entry, so they keep working after the entry
  // is erased; the isClosed check drops late pieces from a stopped attempt.
  queued.onChunk = [channel, id](const QString &piece) {
    if (!channel->isClosed()) channel->add(StreamingResponse{id, piece});
  };
  queued.onFailure = [channel, id](const QString &piece) {
    if (!channel->isClosed()) channel->add(StreamingResponse{id, piece, /*isFailure=*/true});
  };
  queued.onReset = std::move(onReset);
  _queue.push_back(std::move(queued));
  _notify();

  // A running loop reaches the new entry on its own; only an idle handler starts a loop here.
  if (!_isProcessing) _processQueue();
  return {id, channel};
}

template <class T, class Pick>
Stream<T> MessageQueueHandler::_callerStream(const QString &id, const Channel &channel, Pick pick) {
  auto out = StreamController<T>::create(/*broadcast=*/true);
  // The caller's stream can outlive the handler, so every callback checks this pointer before
  // touching members.
  QPointer<MessageQueueHandler> self(this);
  std::weak_ptr<StreamController<StreamingResponse>> weakChannel = channel;
  // Erases the map entry only if it still holds this very channel, so a later message that got the
  // same id after this one was freed keeps its own.
  auto removeEntry = [self, id, weakChannel]() {
    if (!self) return;
    auto it = self->_streamControllers.find(id);
    if (it != self->_streamControllers.end() && it->second == weakChannel.lock()) self->_streamControllers.erase(it);
  };
  auto upstream = std::make_shared<Subscription>();
  *upstream = channel->stream().listen(
      [out, id, pick](const StreamingResponse &response) {
        if (response.messageId == id) out->add(pick(response));
      },
      [out, removeEntry](std::exception_ptr error) {
        out->addError(error);
        out->close();
        removeEntry();
      },
      [out, removeEntry]() {
        out->close();
        removeEntry();
      });
  // The caller left: nobody takes the reply any more, so its request stops
  // on the wire (or never starts) and is not retried.
  out->setOnCancel([self, id, upstream, removeEntry, weakChannel]() {
    removeEntry();
    if (auto c = weakChannel.lock()) c->close();
    upstream->cancel();
    if (self) self->_abandon(id);
  });
  return out->stream();
}

QCoro::Task<void> MessageQueueHandler::_processQueue() {
  // Only one loop runs at a time, and a disposed handler never starts one.
  if (_queue.empty() || _isProcessing || _disposed) co_return;
  _isProcessing = true;
  // The loop's generation: once a cancel bumps _generation, this loop returns at its next await
  // without resetting _isProcessing, which cancelCurrentStream already cleared and a newer loop
  // may own.
  const quint64 generation = _generation;
  _notify();
  QPointer<MessageQueueHandler> self(this);
  try {
    while (!_queue.empty()) {
      // A copy: while the step is suspended the deque may be popped, cleared or appended to, and a
      // reference to its front could dangle.
      QueuedMessage head = _queue.front();
      const Failure failure = co_await _processStreamingMessage(head, generation);
      if (!self || !_isCurrent(generation)) co_return;
      // Only a retryable error comes back; every other outcome has already removed the head, so
      // the loop moves on to the next entry.
      if (failure.error) {
        co_await _handleMessageFailure(head, failure.error, generation);
        if (!self || !_isCurrent(generation)) co_return;
      }
    }
  } catch (...) {
    // An exception ends the loop; a still-current handler is marked idle below, and the entries
    // left in the queue wait for the next enqueue to start a loop.
    if (!self || !_isCurrent(generation)) co_return;
  }
  _isProcessing = false;
  _notify();
}

// Returns an empty Failure once the message is finished (answered, stopped, recovered by fallback,
// or failed for good with its "ERROR: " piece), or the error when it should be retried, in which
// case the head is still at the front.
QCoro::Task<MessageQueueHandler::Failure> MessageQueueHandler::_processStreamingMessage(QueuedMessage message,
                                                                                        quint64 generation) {
  QPointer<MessageQueueHandler> self(this);
  _currentMessageId = message.id;
  _currentService = message.service;
  // Both flags start clear for each run; cancelCurrentStream and _abandon set them while this run
  // is suspended.
  _isCancelled = false;
  _currentAbandoned = false;
  // A media generation the user stopped is over: a retry would start a new,
  // paid one.
  if (message.retryCount > 0 && message.service->isGenerationCancelled()) {
    _removeHead(message.id);
    _closeChannel(message.id);
    _clearCurrent();
    co_return Failure{};
  }
  // A new attempt starts from nothing: the caller drops what the failed one sent.
  if (message.retryCount > 0 && message.onReset) message.onReset();

  const Attempt attempt = co_await _runAttempt(message, message.retryCount > 0, generation);
  // A cancel or dispose during the attempt has already closed the channels and cleared the queue;
  // nothing is left to do.
  if (!self || !_isCurrent(generation)) co_return Failure{};

  // A stopped generation fails as its connection closes; that is no failure to retry or report.
  if (!attempt.error || _isCancelled || message.service->isGenerationCancelled() || _currentAbandoned) {
    _removeHead(message.id);
    _closeChannel(message.id);
    _clearCurrent();
    co_return Failure{};
  }

  const QString text = errorText(attempt.error);
  // Only Claude services fall back, and only on an error text naming a model problem, e.g. one
  // containing "model_not_found".
  if (message.service->service().type() == AIServiceType::claude && isModelError(text)) {
    const bool recovered = co_await _tryStreamingFallbackModels(message, generation);
    if (!self || !_isCurrent(generation)) co_return Failure{};
    // Recovered means the fallback already removed the head and closed the channel, either after a
    // candidate answered or because the caller left.
    if (recovered) {
      _clearCurrent();
      co_return Failure{};
    }
  }
  // A paid generation that went out is never sent again, whatever ended the attempt.
  if (message.retryCount < _maxRetries && isRetryable(text) && !message.service->paidRequestSent()) {
    // The head stays queued for _handleMessageFailure to requeue. Example: retryCount 2 with a
    // "(503)" error is retried; retryCount 3 falls through to the final failure below.
    _clearCurrent();
    co_return Failure{attempt.error};
  }
  // The final failure: one "ERROR: " piece with the mapped text, then the stream ends. Example: a
  // "(401)" error is not retryable and yields the sign-out-and-in text.
  _removeHead(message.id);
  message.onFailure(QStringLiteral("ERROR: ") + formatUserFriendlyError(text));
  _closeChannel(message.id);
  _clearCurrent();
  co_return Failure{};
}

// Reads one stream of the service and hands each piece to onChunk until the stream ends, throws,
// or the run goes stale or is cancelled.
QCoro::Task<MessageQueueHandler::Attempt> MessageQueueHandler::_runAttempt(QueuedMessage message, bool isRetry,
                                                                           quint64 generation) {
  QPointer<MessageQueueHandler> self(this);
  auto reader =
      std::make_shared<StreamReader<QString>>(message.service->streamResponse(message.message, message.history, isRetry));
  std::weak_ptr<StreamReader<QString>> weakReader = reader;
  // Lets cancel, dispose and abandon stop this reader; the weak pointer keeps a finished reader
  // from being held alive by the slot.
  _stopCurrentAttempt = [weakReader]() {
    if (auto r = weakReader.lock()) r->cancel();
  };
  Attempt attempt;
  try {
    while (std::optional<QString> piece = co_await reader->next()) {
      // Checked before each piece is delivered, so a piece read after a cancel is dropped, never
      // shown.
      if (!self || !_isCurrent(generation) || _isCancelled) {
        reader->cancel();
        break;
      }
      message.onChunk(*piece);
    }
  } catch (...) {
    attempt.error = std::current_exception();
  }
  // A newer attempt may have installed its own stop function; only a current run clears the slot.
  if (self && _isCurrent(generation)) _stopCurrentAttempt = nullptr;
  // A run that broke off on a cancel has no error and so also counts as completed.
  attempt.completed = !attempt.error;
  co_return attempt;
}

// Returns true when the fallback finished the message (a candidate answered or the caller left),
// false when every candidate failed or a cancel ended the loop; the user's preferred model is put
// back in each case.
QCoro::Task<bool> MessageQueueHandler::_tryStreamingFallbackModels(QueuedMessage message, quint64 generation) {
  QPointer<MessageQueueHandler> self(this);
  // The record outlives the handler: the message holds its service.
  const std::shared_ptr<AIService> record = message.service->serviceRecord();
  // The choice before the first candidate, possibly empty; it is restored exactly as read.
  const std::optional<QString> original = record->preferredModelId();
  const QString failedModel = message.service->effectiveModel();
  const QStringList candidates = claudeFallbackModels();
  // A cancel puts the user's choice back at once, before a send that
  // follows it in the same turn of the event loop reads it.
  _restorePreferredModel = [record, original]() { record->setPreferredModelId(original); };
  for (const QString &candidate : candidates) {
    // The model that just failed is skipped. Example: failed "A" with candidates A, B, C tries B,
    // then C.
    if (candidate == failedModel) continue;
    if (_isCancelled) break;
    // Each candidate becomes the record's preferred model for its own run.
    record->setPreferredModelId(candidate);
    // The caller drops what the failed model streamed before the candidate starts.
    if (message.onReset) message.onReset();
    const Attempt attempt = co_await _runAttempt(message, /*isRetry=*/true, generation);
    // A stale run touches nothing: the cancel restored the choice already.
    if (!self || !_isCurrent(generation)) co_return false;
    // A caller that left ends the message here too: nothing is tried next.
    if (!attempt.error || _currentAbandoned) {
      _removeHead(message.id);
      _closeChannel(message.id);
      // Even after success the user's choice is put back: the fallback model serves this one
      // message only.
      _restoreFallbackModel();
      co_return true;
    }
  }
  // Every candidate failed: the caller goes on to the retry rules with the first attempt's error.
  _restoreFallbackModel();
  co_return false;
}

void MessageQueueHandler::_restoreFallbackModel() {
  // The function is moved out and the slot cleared before the call, so it runs at most once even
  // when cancel, abandon and the fallback's own end all reach here.
  if (auto restore = std::move(_restorePreferredModel)) {
    _restorePreferredModel = nullptr;
    restore();
  }
}

// Handles a retryable error handed back by _processStreamingMessage: adds a breadcrumb, requeues
// the message at the back with the next retry count, and sleeps the back-off before the loop
// continues.
QCoro::Task<void> MessageQueueHandler::_handleMessageFailure(QueuedMessage message, std::exception_ptr error,
                                                             quint64 generation) {
  // The cancel already closed this message's channel; only the head is dropped, and no piece is
  // sent.
  if (_isCancelled) {
    _removeHead(message.id);
    co_return;
  }
  const QString text = errorText(error);
  // A local copy keeps the reporter alive even if setCrashReporting replaces it while this
  // coroutine is suspended.
  const std::shared_ptr<ApiCrashReporting> reporter = _reporting;
  ApiCrashReporting &reporting = *reporter;
  if (reporting.isEnabled()) {
    // Counted from 1: retryCount 0 is logged as "Message retry 1/3".
    reporting.addBreadcrumb(QStringLiteral("Message retry %1/%2").arg(message.retryCount + 1).arg(_maxRetries),
                            QStringLiteral("queue"), ReportLevel::warning,
                            Json{{"retry_count", message.retryCount},
                                 {"service", message.service->service().name().toStdString()},
                                 {"error", text.toStdString()},
                                 {"is_streaming", message.isStreaming}});
  }
  if (message.retryCount < _maxRetries && !_isCancelled && isRetryable(text)) {
    _removeHead(message.id);
    // At the back: requests already waiting run before the retry; the copy keeps the callbacks and
    // history.
    _queue.push_back(message.withRetryCount(message.retryCount + 1));
    // retryCount 0, 1 and 2 give 1000, 2000 and 4000 ms; the clamp and value's default of 4000
    // cover any index past the list.
    const int index = std::clamp(message.retryCount, 0, 2);
    const int delayMs = _retryDelays.value(index, 4000);
    // The service and the attempt, never the error's text, which may quote a reply.
    qCInfo(lcQueue, "retrying a message to %s: attempt %d of %d in %d ms", qPrintable(message.service->service().name()),
           message.retryCount + 2, _maxRetries + 1, delayMs);
    // The loop sleeps with _isProcessing still set, so no other request starts during the
    // back-off; a cancel during the sleep makes the loop stop at its staleness check.
    co_await sleepFor(_timers, std::chrono::milliseconds(delayMs));
    co_return;
  }
  _removeHead(message.id);
  const QString userMessage = formatUserFriendlyError(text);
  if (reporting.isEnabled()) {
    ReportCapture capture;
    capture.withStackTrace = false;
    capture.tags = {{QStringLiteral("error_type"), QStringLiteral("max_retries_exceeded")}};
    capture.level = ReportLevel::error;
    capture.contextName = QStringLiteral("message_queue");
    capture.context = Json{{"retry_count", _maxRetries},
                           {"service", message.service->service().name().toStdString()},
                           {"service_type", aiServiceTypeToText(message.service->service().type()).toStdString()},
                           {"is_streaming", message.isStreaming},
                           {"content_length", message.message.size()},
                           {"user_message", userMessage.toStdString()}};
    reporting.captureException(error, std::move(capture));
  }
  message.onFailure(QStringLiteral("ERROR: ") + userMessage);
  _closeChannel(message.id);
  Q_UNUSED(generation);
}

void MessageQueueHandler::cancelCurrentStream() {
  // Flag and generation change first, so any suspended coroutine sees the cancel when it resumes.
  _isCancelled = true;
  ++_generation;
  _restoreFallbackModel();
  // The service's request is cancelled, then the reader is stopped through the slot, cleared
  // before the call so it runs once.
  if (_currentService) _currentService->cancelCurrentRequest();
  if (auto stop = std::move(_stopCurrentAttempt)) {
    _stopCurrentAttempt = nullptr;
    stop();
  }
  // Every dropped message ends its caller's stream, also one waiting for a retry.
  if (_currentMessageId) _closeChannel(*_currentMessageId);
  for (const QueuedMessage &queued : _queue) _closeChannel(queued.id);
  _queue.clear();
  // Cleared at once: the old loop returns without resetting it, and the next enqueue starts a new
  // loop.
  _isProcessing = false;
  _clearCurrent();
  _notify();
}

// Runs once; unlike cancelCurrentStream it does not cancel the service's request or clear the
// queue. Afterwards _notify, _processQueue and _abandon do nothing.
void MessageQueueHandler::dispose() {
  if (_disposed) return;
  _disposed = true;
  ++_generation;
  _restoreFallbackModel();
  if (auto stop = std::move(_stopCurrentAttempt)) {
    _stopCurrentAttempt = nullptr;
    stop();
  }
  for (auto &[id, channel] : _streamControllers) channel->close();
  _streamControllers.clear();
}

// Reached when a caller cancels its own stream.
void MessageQueueHandler::_abandon(const QString &id) {
  if (_disposed) return;
  // The running message: its attempt is stopped and flagged, and _processStreamingMessage then
  // finishes it with no retry and no failure piece, removing the head there.
  if (_currentMessageId == id) {
    _currentAbandoned = true;
    _restoreFallbackModel();
    if (auto stop = std::move(_stopCurrentAttempt)) {
      _stopCurrentAttempt = nullptr;
      stop();
    }
    if (_currentService) _currentService->cancelCurrentRequest();
    return;
  }
  // Still waiting (first time or for a retry): it never goes out.
  const auto before = _queue.size();
  _queue.erase(std::remove_if(_queue.begin(), _queue.end(), [&id](const QueuedMessage &q) { return q.id == id; }), _queue.end());
  // changed is emitted only if an entry was actually removed.
  if (_queue.size() != before) _notify();
}

void MessageQueueHandler::_removeHead(const QString &id) {
  // Pops only when the head is this message; after a cancel cleared the queue a stale id removes
  // nothing.
  if (!_queue.empty() && _queue.front().id == id) _queue.pop_front();
}

void MessageQueueHandler::_closeChannel(const QString &id) {
  auto it = _streamControllers.find(id);
  if (it == _streamControllers.end()) return;
  auto channel = it->second;
  // Erased before closing: closing runs the caller stream's end handler, whose removeEntry then
  // finds nothing to erase.
  _streamControllers.erase(it);
  channel->close();
}

void MessageQueueHandler::_clearCurrent() {
  _currentMessageId.reset();
  _currentService.reset();
}

void MessageQueueHandler::_notify() {
  // Silent once disposed.
  if (!_disposed) emit changed();
}

QStringList MessageQueueHandler::claudeFallbackModels() const {
  // The installed source's list when one is set, else the fixed two-entry list here.
  if (_claudeModelService) return _claudeModelService->fallbackModelIds();
  return {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("claude-haiku-4-5-20251001")};
}

bool MessageQueueHandler::isRetryable(const QString &errorText) {
  // A case-sensitive substring test: statuses 400, 401 and 403 and the named markers are final,
  // everything else is retried. Example: "(429)" or "(503)" is retried; "(403)" is not.
  return !containsAny(errorText, {"(400)", "(401)", "(403)", "app_check_failed", "model not allowed", "unauthenticated"});
}

bool MessageQueueHandler::isModelError(const QString &errorText) {
  // Lower-cased first, so "Model_Not_Found" matches as well.
  return containsAny(errorText.toLower(),
                     {"model not found", "invalid model", "model not available", "model may not be available",
                      "unsupported model", "model_not_found", "model does not exist", "unknown_model"});
}

QString MessageQueueHandler::formatUserFriendlyError(const QString &errorText) {
  // The first match wins, so order decides: "(503) timeout" reads as temporarily unavailable,
  // "(500) connection reset" as a network error, and the last "(5" check catches remaining server
  // codes such as "(500)".
  const QString e = errorText.toLower();
  if (containsAny(e, {"empty_stream"})) return QStringLiteral("No response received. Please try again.");
  if (containsAny(e, {"account_suspended"})) return QStringLiteral("Your account has been suspended. Please contact support.");
  if (containsAny(e, {"app_check_failed"}))
    return QStringLiteral("App verification failed. Please update the app and try again.");
  if (containsAny(e, {"hourly_cap"})) return QStringLiteral("Hourly request limit reached. Please wait before trying again.");
  if (containsAny(e, {"upstream_unavailable", "(502)", "(503)"}))
    return QStringLiteral("Service temporarily unavailable. Please try again.");
  if (containsAny(e, {"timeout", "(504)"})) return QStringLiteral("Connection timed out. Please check your internet connection.");
  if (containsAny(e, {"invalid api key", "(401)"}))
    return QStringLiteral("Authentication failed. Please sign out and sign back in.");
  if (containsAny(e, {"rate limit", "(429)"}))
    return QStringLiteral("Rate limit exceeded. Please wait a moment before trying again.");
  if (containsAny(e,
                  {"model not found", "model not available", "model may not be available", "unknown_model", "model_not_found"})) {
    return QStringLiteral("Model not available. Please try again.");
  }
  if (containsAny(e, {"(400)"})) return QStringLiteral("Invalid request. Please try again.");
  if (containsAny(e, {"network", "connection", "socket", "errno"}))
    return QStringLiteral("Network error. Please check your internet connection.");
  if (containsAny(e, {"(5"})) return QStringLiteral("Server error. Please try again.");
  return QStringLiteral("Failed to get response. Please try again later.");
}

} // namespace orvel
