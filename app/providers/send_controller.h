#pragma once
// Sending a message and stopping it: one send at a time, through the queue
// or one of the image-edit runners, with the streamed text, the media
// generation's progress and at most one notify per 16 ms while it runs.
//
// A running send owns its streamed text, its loading state and its reply's
// failure: only its own end (or a stop) changes them, whichever
// conversation is open meanwhile. Its reply lands in the conversation it
// started in, and the service it started on is kept until it ends.
//
// Its queue's restart changes them too (`_streamed`, `Send::failure`); a new
// conversation, a switch or another model leave them alone. Stop shows only in
// the composer of the conversation the send writes in; every other
// conversation's composer says where the reply is being written and offers to
// go there (`ChatSource::isRunningElsewhere`, `openRunningConversation`), and
// the transcript streams it only in its own conversation
// (`ChatSource::isStreamingHere`). A send while one runs is refused with
// `sendRefused` (the window shows the notice) and changes nothing of the
// running one. The quit's save (`saveForQuit`) first stops a running reply or
// generation as the stop button does, so what arrived is stored marked
// "[Stopped]" and the request ends on the wire (in the quit's one write). A
// destroyed state lets the writes already asked for finish (its savers outlive
// it until idle).
#include "models/ai_service.h"
#include "models/chat_message.h"
#include "models/user_settings.h"
#include "providers/app_state_dependencies.h"
#include "providers/media_record.h"
#include "providers/pending_timer.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class ApiServiceBase;
class AppStateReporting;
class ConversationStore;
class MessageQueueHandler;
class ModelSelection;

class SendController : public QObject {
  Q_OBJECT

public:
  // What a send reads and changes besides its own state.
  struct Parts {
    ConversationStore &conversations;
    ModelSelection &models;
    const AppStateReporting &reporting;
    const UserSettings &settings;
    // The error the screens show; a send sets and clears it.
    std::optional<QString> &errorMessage;
    // Opens a conversation when none is open.
    std::function<QCoro::Task<void>()> ensureActiveConversation;
  };

  // deps: the queue, the edit runners' factories, the sign-in check and the
  // media folders and URL check (its authenticate and timers must be set).
  SendController(Parts parts, const AppStateDependencies &deps, std::shared_ptr<MessageQueueHandler> queue,
                 QObject *parent = nullptr);
  ~SendController() override;

  // Refused with sendRefused while one runs.
  QCoro::Task<void> send(QString text, std::optional<MessageAttachment> attachment);
  void stopGenerating();
  void stopMediaGeneration();
  // Ends the send's service and the throttle's timer; nothing sends after.
  void dispose();
  // A download of the selected service moved on: shows, throttled.
  void downloadProgressed(double fraction);

  bool isSending() const { return _inFlight; }
  bool isLoading() const { return _isLoading; }
  bool isGeneratingMedia() const { return _isGeneratingMedia; }
  bool currentMediaIsVideo() const { return _currentMediaIsVideo; }
  int currentVideoDurationSeconds() const { return _currentVideoDurationSeconds; }
  bool isRetrying() const { return _isRetrying; }
  const QString &streamedResponse() const { return _streamed; }
  // The conversation the running send replies in ("" when none runs).
  QString conversationId() const;
  // True while the running send uses this service.
  bool uses(const std::shared_ptr<ApiServiceBase> &service) const;

signals:
  void changed();
  // The message of the send in flight is in its conversation.
  void messageAccepted();
  // A send was refused (another one runs); nothing of the running one changed.
  void sendRefused(const QString &notice);

private:
  // The send in flight: what it captured when its placeholder was made.
  struct Send {
    std::shared_ptr<ApiServiceBase> service; // kept alive until the send ends
    std::shared_ptr<AIService> model;
    QString conversationId;
    bool isImageRequest = false;
    bool isVideoRequest = false;
    bool isMediaService = false;
    // The reply's failure text, its own: nothing outside the send sets it.
    std::optional<QString> failure;
  };
  // One edit of an earlier image, by either runner.
  struct Edit;

  QCoro::Task<void> _run(std::shared_ptr<Send> send, QString text, std::optional<MessageAttachment> attachment);
  std::shared_ptr<Edit> _editFor(const std::shared_ptr<Send> &send, const QList<ChatMessage> &history, const QString &text);
  QCoro::Task<void> _editRoad(std::shared_ptr<Send> send, std::shared_ptr<Edit> edit);
  QCoro::Task<void> _queueRoad(std::shared_ptr<Send> send, QString text, bool editIntent);
  QCoro::Task<void> _variants(std::shared_ptr<Send> send, QString text, QList<ChatMessage> history);
  void _finish(const std::shared_ptr<Send> &send);
  void _editFailed(const std::shared_ptr<Send> &send, const std::exception_ptr &error);
  void _markStopped(const QString &content);
  // The reply landed: a default title ("Claude Chat") becomes one from the messages.
  void _titleFromMessages(const QString &conversationId);
  void _endMedia();
  ChatMessage _mediaReply(const std::shared_ptr<Send> &send, const QString &content) const;
  // A piece that arrived after a stop holds a media file of ours.
  bool _keepsLateMedia(const std::shared_ptr<Send> &send, const QString &piece) const;
  // At most one notify per 16 ms, the last change included.
  void _notifyThrottled();
  // What a text reply has brought so far is saved on the save's schedule,
  // stored as a stop would store it.
  void _scheduleReplySave(const std::shared_ptr<Send> &send);

  Parts _parts;
  std::shared_ptr<MessageQueueHandler> _queue;
  std::function<QCoro::Task<bool>()> _authenticate;
  ImageEditRunnerFactory _createImageEdit;
  KontextEditRunnerFactory _createKontextEdit;
  MediaRecordPolicy _mediaPolicy;
  Timers &_timers;

  bool _disposed = false;
  std::shared_ptr<Send> _send;
  bool _inFlight = false;
  bool _stoppedByUser = false;
  std::optional<qint64> _lastStreamingNotify; // monotonic milliseconds
  PendingTimer _trailingNotify;
  PendingTimer _replySave;
  bool _isRetrying = false;
  bool _isLoading = false;
  QString _streamed;
  bool _isGeneratingMedia = false;
  bool _currentMediaIsVideo = false;
  int _currentVideoDurationSeconds = 8;
  std::shared_ptr<ApiServiceBase> _currentMediaService;
  std::shared_ptr<Edit> _currentEdit;
};

} // namespace orvel
