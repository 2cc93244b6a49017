#pragma once
// Runs every streamed request one at a time. Each caller gets its own
// stream at once: the reply's pieces, at most one last "ERROR: " piece with
// a user-facing text, then the end; never an error event. Failed attempts
// are retried after 1, 2 and 4 s; a Claude model error first falls back
// through the other Claude models.
//
// One attempt runs at a time, and a retry starts only once the attempt it
// replaces has ended, so two never overlap on the wire. A caller that leaves
// its stream stops its request (or it never goes out) and is not retried. A
// media generation the user stopped is never retried, and neither is an
// attempt whose service says paidRequestSent(): a paid generation is
// submitted once.
#include "core/stream.h"
#include "models/chat_message.h"
#include "services/api/api_crash_reporting.h"
#include "services/api/streaming_response.h"
#include "services/queue/claude_fallback_source.h"
#include "services/queue/queued_message.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace orvel {

class ApiServiceBase;
class Timers;

class MessageQueueHandler : public QObject {
  Q_OBJECT
public:
  // The request ids are stamped from timers' clock and the retry back-off
  // sleeps on them (they outlive the queue).
  explicit MessageQueueHandler(Timers &timers, QObject *parent = nullptr);
  ~MessageQueueHandler() override;

  void setClaudeModelService(std::shared_ptr<const ClaudeFallbackSource> service) { _claudeModelService = std::move(service); }
  // Where retries and final failures are reported; none: nothing is
  // reported (the default).
  void setCrashReporting(std::shared_ptr<ApiCrashReporting> reporting) {
    _reporting = reporting ? std::move(reporting) : ApiCrashReporting::disabled();
  }

  // Queues one request and returns the caller's stream (broadcast: listen
  // at once). onReset is called before every new attempt of the request.
  Stream<QString> enqueueStreamingMessage(QString message, std::shared_ptr<ApiServiceBase> service, QString conversationId,
                                          QList<ChatMessage> history, std::function<void()> onReset = {});
  // The same request, as pieces that tell the final failure apart from the
  // reply's text: that piece alone has isFailure set.
  Stream<StreamingResponse> enqueueStreamingResponses(QString message, std::shared_ptr<ApiServiceBase> service,
                                                      QString conversationId, QList<ChatMessage> history,
                                                      std::function<void()> onReset = {});
  // Stops the running request and drops every waiting one; each of their
  // streams ends without an "ERROR: " piece.
  void cancelCurrentStream();
  // Ends every open stream; the handler does nothing afterwards.
  void dispose();

  bool isProcessing() const { return _isProcessing; }
  bool isCancelled() const { return _isCancelled; }
  const std::optional<QString> &currentMessageId() const { return _currentMessageId; }
  std::shared_ptr<ApiServiceBase> currentService() const { return _currentService; }
  int queueLength() const { return static_cast<int>(_queue.size()); }
  int openChannelCount() const { return static_cast<int>(_streamControllers.size()); }

  int maxRetries() const { return _maxRetries; }
  const QList<int> &retryDelays() const { return _retryDelays; } // milliseconds

  static bool isRetryable(const QString &errorText);
  static bool isModelError(const QString &errorText);
  static QString formatUserFriendlyError(const QString &errorText);
  QStringList claudeFallbackModels() const;

signals:
  void changed();

private:
  struct Attempt {
    bool completed = false; // ended or was stopped by a cancel
    std::exception_ptr error;
  };

  // What a run leaves for the failure handler (a retryable error), if anything.
  struct Failure {
    std::exception_ptr error;
  };

  // Queues the request on a new per-message channel; returns its identifier
  // and channel (the channel may already be closed when the request failed at once).
  using Channel = std::shared_ptr<StreamController<StreamingResponse>>;
  std::pair<QString, Channel> _enqueue(QString message, std::shared_ptr<ApiServiceBase> service, const QString &conversationId,
                                       QList<ChatMessage> history, std::function<void()> onReset);
  // The caller's stream of one message, each piece passed through pick.
  template <class T, class Pick> Stream<T> _callerStream(const QString &id, const Channel &channel, Pick pick);

  QCoro::Task<void> _processQueue();
  QCoro::Task<Failure> _processStreamingMessage(QueuedMessage message, quint64 generation);
  QCoro::Task<void> _handleMessageFailure(QueuedMessage message, std::exception_ptr error, quint64 generation);
  QCoro::Task<bool> _tryStreamingFallbackModels(QueuedMessage message, quint64 generation);
  QCoro::Task<Attempt> _runAttempt(QueuedMessage message, bool isRetry, quint64 generation);

  bool _isCurrent(quint64 generation) const { return !_disposed && generation == _generation; }
  void _restoreFallbackModel();
  void _removeHead(const QString &id);
  void _closeChannel(const QString &id);
  void _clearCurrent();
  void _notify();

  std::shared_ptr<const ClaudeFallbackSource> _claudeModelService;
  std::shared_ptr<ApiCrashReporting> _reporting = ApiCrashReporting::disabled();
  std::deque<QueuedMessage> _queue;
  bool _isProcessing = false;
  bool _isCancelled = false;
  std::optional<QString> _currentMessageId;
  std::shared_ptr<ApiServiceBase> _currentService;
  int _maxRetries = 3;
  Timers &_timers;
  QList<int> _retryDelays{1000, 2000, 4000};
  std::map<QString, std::shared_ptr<StreamController<StreamingResponse>>> _streamControllers;

  // A cancel starts a new generation: loops and attempts of an older one
  // stop at their next step and touch nothing.
  quint64 _generation = 0;
  bool _disposed = false;
  std::function<void()> _stopCurrentAttempt;
  // Puts back the preferred model a running Claude fall-back changed.
  std::function<void()> _restorePreferredModel;
  // The running message's caller left: it is not retried and gets no
  // failure piece. Only the running message can be left this way; a waiting
  // one is taken out of the queue at once.
  bool _currentAbandoned = false;

  void _abandon(const QString &id);
};

} // namespace orvel
