#pragma once
// The application's one state object: settings, model records and the
// selected model's AI service, every conversation grouped by model type, the
// open conversation and the send or media generation in flight. Views read
// its properties and call its operations; it tells them with changed().
//
// Stored data is never replaced after a failed read: until the
// conversations have been read (or found absent) nothing writes "conv_all";
// a failed read retries and shows historyUnavailable meanwhile, and the
// conversations of the run go to a record of their own, merged into
// "conv_all" once it reads. A record that reads but does not decode is kept
// aside under a key of its own before anything replaces it. The settings
// are written only after they were read.
//
// A running send owns its streamed text and its loading state: only its own
// end (or a stop) changes them, whichever conversation is open meanwhile.
#include "models/ai_service.h"
#include "models/chat_message.h"
#include "models/conversation.h"
#include "models/user_settings.h"
#include "providers/app_state_dependencies.h"
#include "providers/app_state_reporting.h"
#include "providers/media_record.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

class ApiServiceBase;
class ConversationSaver;
class MessageQueueHandler;

class AppState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(bool isSendingMessage READ isSendingMessage NOTIFY changed)
  Q_PROPERTY(bool isGeneratingMedia READ isGeneratingMedia NOTIFY changed)
  Q_PROPERTY(bool currentMediaIsVideo READ currentMediaIsVideo NOTIFY changed)
  Q_PROPERTY(int currentVideoDurationSeconds READ currentVideoDurationSeconds NOTIFY changed)
  Q_PROPERTY(bool isRetrying READ isRetrying NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
  Q_PROPERTY(QString currentStreamedResponse READ currentStreamedResponse NOTIFY changed)
  Q_PROPERTY(bool historyUnavailable READ historyUnavailable NOTIFY changed)
  Q_PROPERTY(QString historyKeptAsideKey READ historyKeptAsideKey NOTIFY changed)
  Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
  Q_PROPERTY(QString currentServiceName READ currentServiceName NOTIFY changed)

public:
  using ConversationLists = std::vector<std::pair<AIServiceType, QList<Conversation>>>;
  using Dependencies = AppStateDependencies;

  explicit AppState(Dependencies deps, QObject *parent = nullptr);
  ~AppState() override;

  // Loads settings, model records, conversations and the open conversation.
  // Never fails; ends with one changed().
  QCoro::Task<void> initialize();
  // Reads the conversations again after a failed read; runs on its own
  // schedule too while the history is unavailable.
  QCoro::Task<void> retryHistoryLoad();
  QCoro::Task<void> regenerateConversationTitles();
  // Writes the conversations now and completes when every write asked for
  // so far, this one included, is done. True when the last one succeeded.
  QCoro::Task<bool> saveNow();
  // The quit's save: a reply or generation still running is stopped (on the
  // wire too) and stored with what has arrived, marked as a user's stop
  // marks it; then as saveNow.
  QCoro::Task<bool> saveForQuit();
  // Disposing writes a pending save; destroying the object lets the writes
  // already asked for finish on the event loop.
  void dispose();
  // Before the stored data are deleted (account deletion): ends the send
  // and the media generation in flight, drops the pending save and the
  // history retry, waits for a save already being written, and forgets
  // every conversation and setting, so nothing deleted is written back.
  // Nothing writes "conv_all" again until initialize() has run anew.
  QCoro::Task<void> resetForAccountDeletion();
  void notifyListeners();

  // Sending (one at a time) and stopping.
  QCoro::Task<void> sendMessage(QString text, std::optional<MessageAttachment> attachment = std::nullopt);
  void stopGenerating();
  void stopMediaGeneration();

  // Conversation and settings operations.
  QCoro::Task<void> startNewConversation();
  QCoro::Task<void> ensureActiveConversation();
  QCoro::Task<void> switchToConversation(Conversation conversation);
  QCoro::Task<void> togglePinConversation(Conversation conversation);
  QCoro::Task<void> deleteConversation(Conversation conversation);
  QList<Conversation> getAllConversationsSorted() const;
  QList<ChatMessage> currentMessages() const;
  QCoro::Task<void> addMessage(ChatMessage message);
  QCoro::Task<void> updateSettings(UserSettings settings);
  void setCurrentService(std::shared_ptr<AIService> service);
  QCoro::Task<void> updateService(AIService service);

  // Reading.
  bool isDisposed() const { return _isDisposed; }
  bool isInitialized() const { return _isInitialized; }
  bool isLoading() const { return _isLoading; }
  bool isSendingMessage() const { return _sendInFlight; }
  bool isGeneratingMedia() const { return _isGeneratingMedia; }
  bool currentMediaIsVideo() const { return _currentMediaIsVideo; }
  int currentVideoDurationSeconds() const { return _currentVideoDurationSeconds; }
  bool isRetrying() const { return _isRetrying; }
  const std::optional<QString> &errorMessage() const { return _errorMessage; }
  QString errorMessageText() const { return _errorMessage.value_or(QString()); }
  const QString &currentStreamedResponse() const { return _currentStreamedResponse; }
  // The conversation the running send replies in ("" when none runs).
  QString sendingConversationId() const { return _send ? _send->conversationId : QString(); }
  bool historyUnavailable() const { return _history == History::Unavailable; }
  // The key the unreadable conversations record was kept under this run ("" when none).
  const QString &historyKeptAsideKey() const { return _historyKeptAsideKey; }
  bool settingsUnavailable() const { return !_settingsRead; }
  QString currentServiceName() const { return _currentService ? _currentService->name() : QString(); }
  const UserSettings &settings() const { return _settings; }
  const QList<std::shared_ptr<AIService>> &configuredServices() const { return _configuredServices; }
  const std::shared_ptr<AIService> &currentService() const { return _currentService; }
  const std::shared_ptr<ApiServiceBase> &currentApiService() const { return _currentApiService; }
  const ConversationLists &conversations() const { return _conversations; }
  const std::optional<Conversation> &currentConversation() const { return _currentConversation; }
  const std::shared_ptr<MessageQueueHandler> &messageQueueHandler() const { return _messageQueueHandler; }
  ConversationSaver &saver() const { return *_saver; }

signals:
  void changed();
  // The message of the send in flight is in its conversation: from here on
  // the reply (or its failure) shows there.
  void messageAccepted();
  // A send was refused (another one runs); nothing of the running one changed.
  void sendRefused(const QString &notice);
  // A read of the stored conversations failed (each attempt).
  void historyReadFailed();

private:
  // Forgotten: the stored data are being deleted; nothing is written.
  enum class History { NotLoaded, Loaded, Unavailable, Forgotten };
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

  QCoro::Task<void> _loadSettings();
  void _scheduleSettingsRetry();
  // Starts the timer (a member) for the next of a read's retries, on the
  // schedule of 2, 5, 15, 30 and then every 60 seconds.
  void _scheduleRetry(quint64 AppState::*timer, int &retries, std::function<void(AppState &)> again);
  QCoro::Task<void> _readUnsavedConversations();
  QCoro::Task<bool> _keepUnreadableAside(QString text);
  void _mergeEarlierConversations(ConversationLists loaded);
  QCoro::Task<void> _loadServices();
  QCoro::Task<void> _loadConversationsNewSystem();
  QCoro::Task<void> _migrateOldConversations();
  QCoro::Task<void> _openStoredConversation();
  void _scheduleHistoryRetry();
  // Cancels a pending timer and clears its id; true when one was pending.
  bool _cancelTimer(quint64 &timer);
  void _scheduleSave(bool urgent = false);
  void _saveConversationsNewSystem();
  QCoro::Task<void> _saveVideoSettings(AIServiceType type, std::optional<int> duration, std::optional<QString> resolution,
                                       std::optional<QString> aspectRatio, std::optional<bool> videoAudio,
                                       std::optional<double> kontextGuidanceScale);
  void _updateDownloadProgress(double fraction);
  void _setupFalServiceProgress(const std::shared_ptr<ApiServiceBase> &service);
  void _replaceApiService(std::shared_ptr<ApiServiceBase> service);
  void _disposeService(const std::shared_ptr<ApiServiceBase> &service);

  QCoro::Task<void> _runSend(std::shared_ptr<Send> send, QString text, std::optional<MessageAttachment> attachment);
  QCoro::Task<void> _gptImageEdit(std::shared_ptr<Send> send, QString path, QString text);
  QCoro::Task<void> _kontextEdit(std::shared_ptr<Send> send, QString url, QString text);
  QCoro::Task<void> _queueRoad(std::shared_ptr<Send> send, QString text, bool editIntent);
  void _finishSend(const std::shared_ptr<Send> &send);
  void _editFailed(const std::shared_ptr<Send> &send, const std::exception_ptr &error);
  void _markStopped(const QString &content);
  ChatMessage _mediaReply(const std::shared_ptr<Send> &send, const QString &content) const;
  // A piece that arrived after a stop holds a media file of ours.
  bool _keepsLateMedia(const std::shared_ptr<Send> &send, const QString &piece) const;
  // At most one notify per 16 ms, the last change included.
  void _notifyThrottled();

  // Conversation bookkeeping.
  QList<Conversation> *_listOf(AIServiceType type);
  QList<Conversation> &_ensureList(AIServiceType type);
  const Conversation *_findById(const QString &id) const;
  // Puts the conversation in place of the entry with its id (and opens it
  // when that is the open one); false when no entry has that id.
  bool _putConversation(const Conversation &conversation);
  // The last AI message of the conversation with this id becomes the given
  // ones (the first replaces it, the rest follow).
  bool _replaceLastAiMessage(const QString &conversationId, const QList<ChatMessage> &replies);

  Dependencies _deps;
  AppStateReporting _reporting;
  std::shared_ptr<MessageQueueHandler> _messageQueueHandler;
  ConversationSaver *_saver;
  // The conversations of a run whose history could not be read.
  ConversationSaver *_unsavedSaver;
  MediaRecordPolicy _mediaPolicy;

  bool _isDisposed = false;
  bool _isInitialized = false;
  History _history = History::NotLoaded;
  bool _saveDeferred = false; // a save was asked for before the history was read
  int _historyRetries = 0;
  quint64 _historyRetryTimer = 0;
  quint64 _saveTimer = 0;
  quint64 _trailingNotifyTimer = 0;
  QString _historyKeptAsideKey;
  // The record of an earlier run's unsaved conversations was read (merged
  // in); only then may this run write or remove it.
  bool _unsavedRead = false;
  bool _unsavedPresent = false;
  // Settings: written only once read; changes made before are merged into
  // the stored record when it reads.
  bool _settingsRead = false;
  std::optional<UserSettings> _settingsBeforeChanges;
  int _settingsRetries = 0;
  quint64 _settingsRetryTimer = 0;

  std::shared_ptr<Send> _send;
  bool _sendInFlight = false;
  bool _generationStoppedByUser = false;
  std::optional<qint64> _lastStreamingNotify; // monotonic milliseconds
  std::optional<QString> _errorMessage;
  bool _isRetrying = false;
  bool _isLoading = false;
  QString _currentStreamedResponse;
  bool _isGeneratingMedia = false;
  bool _currentMediaIsVideo = false;
  int _currentVideoDurationSeconds = 8;
  std::shared_ptr<ApiServiceBase> _currentMediaService;
  std::shared_ptr<ImageEditRunner> _currentImageEdit;
  std::shared_ptr<KontextEditRunner> _currentKontextService;

  UserSettings _settings;
  QList<std::shared_ptr<AIService>> _configuredServices;
  std::shared_ptr<AIService> _currentService;
  std::shared_ptr<ApiServiceBase> _currentApiService;
  ConversationLists _conversations;
  std::optional<Conversation> _currentConversation;
};

} // namespace orvel
