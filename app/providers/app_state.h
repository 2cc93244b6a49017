#pragma once
// The application's one state object: settings, model records and the
// selected model's AI service, every conversation grouped by model type, the
// open conversation and the send or media generation in flight. Views read
// its properties and call its operations; it tells them with changed().
//
// The work is done by its parts: ConversationStore (reading, migrating,
// retrying and writing the conversations), ModelSelection (the records and
// the selected model's service) and SendController (the send, the image
// edits, progress and the notify throttle). This object holds the settings,
// orders the parts' steps and reports them.
//
// The settings are written only after they were read; a failed read retries
// on the history's schedule.
#include "models/conversation_lists.h"
#include "models/ai_service.h"
#include "models/chat_message.h"
#include "models/conversation.h"
#include "models/user_settings.h"
#include "providers/app_state_dependencies.h"
#include "providers/app_state_reporting.h"
#include "providers/conversation_store.h"
#include "providers/download_retry.h"
#include "providers/model_selection.h"
#include "providers/retry_schedule.h"
#include "providers/send_controller.h"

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
  using ConversationLists = orvel::ConversationLists;
  using Dependencies = AppStateDependencies;

  explicit AppState(Dependencies deps, QObject *parent = nullptr);
  ~AppState() override;

  // Loads settings, model records, conversations and the open conversation.
  // Never fails; ends with one changed().
  QCoro::Task<void> initialize();
  // Starts reading the stored conversations for the next initialize().
  void readHistoryAhead() { _store.readAhead(); }
  // Reads the conversations again after a failed read; runs on its own
  // schedule too while the history is unavailable.
  QCoro::Task<void> retryHistoryLoad();
  QCoro::Task<void> regenerateConversationTitles();
  // Writes the conversations now and completes when every write asked for
  // so far, this one included, is done. True when the last one succeeded.
  QCoro::Task<bool> saveNow();
  // The quit's save: a reply or generation still running is stopped (on the
  // wire too) and stored with what has arrived, marked as a user's stop
  // marks it, in one write (see ConversationStore::saveForQuit). True when
  // what changed is stored.
  QCoro::Task<bool> saveForQuit();
  // Writes the conversations again now after a failed write.
  void retrySave() { _store.retrySave(); }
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
  // The open conversation's last reply failed at its download step: its
  // output is fetched again, never generated again (download_retry.h).
  bool canRetryDownload() const;
  bool isRetryingDownload() const { return _downloadRetry.isRunning(); }
  QCoro::Task<bool> retryDownload();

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
  bool isLoading() const { return _sender.isLoading(); }
  bool isSendingMessage() const { return _sender.isSending(); }
  bool isGeneratingMedia() const { return _sender.isGeneratingMedia(); }
  bool currentMediaIsVideo() const { return _sender.currentMediaIsVideo(); }
  int currentVideoDurationSeconds() const { return _sender.currentVideoDurationSeconds(); }
  bool isRetrying() const { return _sender.isRetrying(); }
  const std::optional<QString> &errorMessage() const { return _errorMessage; }
  QString errorMessageText() const { return _errorMessage.value_or(QString()); }
  const QString &currentStreamedResponse() const { return _sender.streamedResponse(); }
  // The conversation the running send replies in ("" when none runs).
  QString sendingConversationId() const { return _sender.conversationId(); }
  bool historyUnavailable() const { return _store.isUnavailable(); }
  // The key the unreadable conversations record was kept under this run ("" when none).
  const QString &historyKeptAsideKey() const { return _store.keptAsideKey(); }
  // What was kept aside, for the user; the run's conversations have a record to go to.
  const std::vector<KeptAside> &historyKeptAside() const { return _store.keptAside(); }
  bool historyKeepsRun() const { return _store.keepsRun(); }
  bool settingsUnavailable() const { return !_settingsRead; }
  // Why the conversations are not being saved ("" while they are).
  const SaveState &saveState() const { return _store.saveState(); }
  // The store's whole error while the conversations are not saved ("" while they are).
  const QString &saveFailure() const { return _store.saveState().detail; }
  QString currentServiceName() const { return _models.current() ? _models.current()->name() : QString(); }
  const UserSettings &settings() const { return _settings; }
  const QList<std::shared_ptr<AIService>> &configuredServices() const { return _models.records(); }
  const std::shared_ptr<AIService> &currentService() const { return _models.current(); }
  const std::shared_ptr<ApiServiceBase> &currentApiService() const { return _models.currentApi(); }
  const ConversationLists &conversations() const { return _store.lists(); }
  const std::optional<Conversation> &currentConversation() const { return _store.open(); }
  // The open conversation's id (none when none is open).
  std::optional<QString> currentConversationId() const;
  const std::shared_ptr<MessageQueueHandler> &messageQueueHandler() const { return _messageQueueHandler; }
  ConversationSaver &saver() const { return _store.saver(); }

signals:
  void changed();
  // The message of the send in flight is in its conversation: from here on
  // the reply (or its failure) shows there.
  void messageAccepted();
  // A send was refused (another one runs); nothing of the running one changed.
  void sendRefused(const QString &notice);
  // The stored conversations could not be read: once for a run of failed reads (see ConversationStore).
  void historyReadFailed();
  // A write of the conversations failed (each attempt), or they are saved
  // again after a failure.
  void saveStateChanged(const orvel::SaveState &state);

private:
  QCoro::Task<void> _loadSettings();
  void _scheduleSettingsRetry();

  Dependencies _deps;
  AppStateReporting _reporting;
  std::shared_ptr<MessageQueueHandler> _messageQueueHandler;

  bool _isDisposed = false;
  bool _isInitialized = false;
  std::optional<QString> _errorMessage;
  // Settings: written only once read; changes made before are merged into
  // the stored record when it reads.
  UserSettings _settings;
  bool _settingsRead = false;
  std::optional<UserSettings> _settingsBeforeChanges;
  RetrySchedule _settingsRetry;

  ConversationStore _store;
  ModelSelection _models;
  SendController _sender;
  DownloadRetry _downloadRetry;
};

} // namespace orvel
