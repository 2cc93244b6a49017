#include "providers/app_state.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/timers.h"
#include "models/conversations_record.h"
#include "providers/conversation_saver.h"
#include "providers/conversations_text.h"
#include "providers/providers_log.h"
#include "services/api/api_service_base.h"
#include "services/queue/message_queue_handler.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "services/storage/storage_migration_service.h"
#include "utils/error_sanitizer.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <set>

namespace orvel {

namespace keys = storage_keys;
using namespace std::chrono_literals;

namespace {

QString key(const char *name) { return QString::fromLatin1(name); }

QCoro::Task<bool> noProxyToken() { co_return false; }

template <class T> std::optional<T> field(const Json &entry, const char *name) {
  const auto it = entry.find(name);
  if (it == entry.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, int>) {
    if (it->is_number_integer()) return static_cast<int>(it->get<qint64>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->get<bool>();
  } else if constexpr (std::is_same_v<T, QString>) {
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  }
  // A value of the wrong kind counts as not set; loading goes on.
  return std::nullopt;
}

constexpr std::chrono::milliseconds kHistoryRetryDelays[] = {2s, 5s, 15s, 30s, 60s};

std::chrono::milliseconds retryDelay(int &retries) {
  const std::size_t n = std::size(kHistoryRetryDelays);
  return kHistoryRetryDelays[std::min<std::size_t>(static_cast<std::size_t>(retries++), n - 1)];
}

// The stored record with the fields changed in memory (from before to now)
// put over it.
UserSettings mergeChanges(UserSettings stored, const UserSettings &before, const UserSettings &now) {
  if (now.isDarkMode != before.isDarkMode) stored.isDarkMode = now.isDarkMode;
  if (now.multipleAnswersMode != before.multipleAnswersMode) stored.multipleAnswersMode = now.multipleAnswersMode;
  if (now.highlightSyntax != before.highlightSyntax) stored.highlightSyntax = now.highlightSyntax;
  if (now.showPromptOptions != before.showPromptOptions) stored.showPromptOptions = now.showPromptOptions;
  if (now.fontSize != before.fontSize) stored.fontSize = now.fontSize;
  if (now.imageVariants != before.imageVariants) stored.imageVariants = now.imageVariants;
  if (now.linkedEmail != before.linkedEmail) stored.linkedEmail = now.linkedEmail;
  if (now.isEmailVerified != before.isEmailVerified) stored.isEmailVerified = now.isEmailVerified;
  return stored;
}

// Decodes a conversations record off the event loop.
QCoro::Task<std::optional<ConversationsRecord::Entries>> decodeOffLoop(QString text) {
  co_return co_await QtConcurrent::run([text = std::move(text)]() { return ConversationsText::decode(text); });
}

} // namespace

AppState::AppState(Dependencies deps, QObject *parent)
    : QObject(parent), _deps(std::move(deps)), _reporting(_deps.crashReporter), _messageQueueHandler(_deps.queue ? _deps.queue : std::make_shared<MessageQueueHandler>()),
      _saver(new ConversationSaver(this)), _unsavedSaver(new ConversationSaver(this)),
      _mediaPolicy(_deps.mediaFolders, _deps.mediaUrlCheck) {
  if (!_deps.authenticate) _deps.authenticate = noProxyToken;
  _unsavedSaver->setKey(key(keys::kUnsavedConversations));
}

AppState::~AppState() {
  if (!_isDisposed) dispose();
  // A write already asked for (the pending save dispose started among them)
  // finishes on the event loop after this object: its saver goes when idle.
  for (ConversationSaver *saver : {_saver, _unsavedSaver}) {
    if (!saver->isBusy()) continue;
    saver->setParent(nullptr);
    connect(saver, &ConversationSaver::idle, saver, &QObject::deleteLater);
  }
}

void AppState::notifyListeners() {
  if (!_isDisposed) emit changed();
}

// ---- Loading ----

QCoro::Task<void> AppState::initialize() {
  QPointer<AppState> self(this);
  CrashTransaction transaction = _reporting.startInitialization();
  try {
    co_await StorageMigrationService::migrateToSecureStorage();
  } catch (...) {
  }
  if (!self) co_return;
  try {
    co_await _loadSettings();
    if (!self) co_return;
    co_await _loadServices();
    if (!self) co_return;
    if (_settings.imageVariants > 1) {
      for (const auto &record : _configuredServices) {
        if (record->type() == AIServiceType::falNanoBanana) {
          record->setKontextNumImages(_settings.imageVariants);
          break;
        }
      }
    }
    co_await _loadConversationsNewSystem();
    if (!self) co_return;
    if (_history == History::Loaded) {
      co_await _migrateOldConversations();
      if (!self) co_return;
    }
    co_await _openStoredConversation();
    if (!self) co_return;
    co_await regenerateConversationTitles();
    if (!self) co_return;
    transaction.setStatus(SpanStatus::Ok);
    _reporting.initialized(_configuredServices.size(), getAllConversationsSorted().size());
  } catch (...) {
    if (!self) co_return;
    qCWarning(lcProviders).noquote() << "loading stopped:" << ErrorSanitizer::sanitizeError(std::current_exception());
    _reporting.initializationFailed(std::current_exception());
    transaction.setStatus(SpanStatus::Unknown);
  }
  transaction.finish();
  _isInitialized = true;
  notifyListeners();
}

QCoro::Task<void> AppState::_loadSettings() {
  QPointer<AppState> self(this);
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kSettingsData));
  if (!self || _isDisposed) co_return;
  if (stored.isFailed()) {
    // Writing now would put the defaults over the stored record.
    qCWarning(lcProviders).noquote() << "settings unreadable, kept unwritten:" << stored.error;
    _scheduleSettingsRetry();
    co_return;
  }
  std::optional<UserSettings> read;
  if (stored.hasValue()) {
    try {
      if (const std::optional<Json> json = parseJsonObject(*stored.value)) read = UserSettings::fromJson(*json);
    } catch (...) {
    }
    if (!read) qCWarning(lcProviders) << "stored settings do not decode; the defaults stay";
  }
  _settingsRead = true;
  _settingsRetries = 0;
  if (!_settingsBeforeChanges) {
    if (read) _settings = *read;
    co_return;
  }
  // Changed before the record read: the changes go over the stored record.
  _settings = mergeChanges(read.value_or(UserSettings()), *_settingsBeforeChanges, _settings);
  _settingsBeforeChanges.reset();
  notifyListeners();
  co_await EnhancedSecureStorage::saveSettings(_settings.toJson());
}

void AppState::_scheduleSettingsRetry() {
  _scheduleRetry(&AppState::_settingsRetryTimer, _settingsRetries, [](AppState &state) {
    [](QPointer<AppState> self) -> QCoro::Task<void> {
      co_await self->_loadSettings();
      if (self) self->notifyListeners();
    }(&state);
  });
}

void AppState::_scheduleRetry(quint64 AppState::*timer, int &retries, std::function<void(AppState &)> again) {
  if (_isDisposed || this->*timer) return;
  QPointer<AppState> self(this);
  this->*timer = Timers::current().start(retryDelay(retries), [self, timer, again = std::move(again)]() {
    if (!self) return;
    self.data()->*timer = 0;
    again(*self);
  });
}

QCoro::Task<void> AppState::_loadServices() {
  QPointer<AppState> self(this);
  _configuredServices.clear();
  for (const AIService &s : AIService::getAllServices()) _configuredServices.push_back(std::make_shared<AIService>(s));

  const ReadResult<Json> options = co_await EnhancedSecureStorage::getJsonChecked(key(keys::kVideoSettings));
  if (!self) co_return;
  if (options.hasValue()) {
    for (const auto &record : _configuredServices) {
      const auto it = options.value->find(aiServiceTypeToText(record->type()).toStdString());
      if (it == options.value->end() || !it->is_object()) continue;
      const Json &entry = *it;
      if (record->isVideoService()) {
        record->setVideoDuration(field<int>(entry, "duration"));
        record->setVideoResolution(field<QString>(entry, "resolution"));
        record->setVideoAspectRatio(field<QString>(entry, "aspectRatio"));
        record->setVideoAudio(field<bool>(entry, "videoAudio"));
      } else if (record->type() == AIServiceType::falNanoBanana) {
        const auto scale = entry.find("kontextGuidanceScale");
        if (scale != entry.end() && scale->is_number()) record->setKontextGuidanceScale(std::clamp(scale->get<double>(), 1.0, 10.0));
      }
    }
  }

  const std::optional<QString> selected = co_await EnhancedSecureStorage::getString(key(keys::kSelectedServiceName));
  if (!self) co_return;
  _currentService = nullptr;
  if (selected) {
    for (const auto &record : _configuredServices) {
      if (record->name() == *selected) {
        _currentService = record;
        break;
      }
    }
  }
  if (!_currentService && !_configuredServices.isEmpty()) _currentService = _configuredServices.front();
  if (_currentService) {
    std::shared_ptr<ApiServiceBase> service;
    try {
      if (_deps.createService) service = _deps.createService(_currentService);
    } catch (...) {
      qCWarning(lcProviders).noquote() << "no service for" << _currentService->name();
    }
    _replaceApiService(std::move(service));
  }
}

QCoro::Task<void> AppState::_readUnsavedConversations() {
  if (_unsavedRead) co_return;
  QPointer<AppState> self(this);
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kUnsavedConversations));
  if (!self || stored.isFailed()) co_return;
  ConversationLists earlier;
  if (stored.hasValue()) {
    std::optional<ConversationsRecord::Entries> entries = co_await decodeOffLoop(*stored.value);
    if (!self) co_return;
    // Undecodable: left where it is, never written over.
    if (!entries) co_return;
    for (ConversationsRecord::Entry &entry : *entries)
      if (!entry.conversations.isEmpty()) earlier.emplace_back(aiServiceTypeFromText(entry.key), std::move(entry.conversations));
  }
  _unsavedRead = true;
  _unsavedPresent = stored.hasValue();
  // This run's conversations first, the earlier run's after them.
  if (!earlier.empty()) _mergeEarlierConversations(std::move(earlier));
}

QCoro::Task<bool> AppState::_keepUnreadableAside(QString text) {
  const QString aside = QString::fromLatin1(keys::kUnreadableConversationsPrefix) +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  const bool kept = co_await EnhancedSecureStorage::setString(aside, std::move(text));
  if (kept) {
    _historyKeptAsideKey = aside;
    qCWarning(lcProviders).noquote() << "stored conversations do not decode; kept as" << aside;
  }
  co_return kept;
}

void AppState::_mergeEarlierConversations(ConversationLists loaded) {
  // The conversations held are put in front of the loaded ones, unless the
  // loaded ones have them already.
  std::set<QString> loadedIds;
  for (const auto &[type, list] : loaded)
    for (const Conversation &c : list) loadedIds.insert(c.id());
  ConversationLists earlier = std::move(_conversations);
  _conversations = std::move(loaded);
  for (const auto &[type, list] : earlier) {
    QList<Conversation> &target = _ensureList(type);
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (!loadedIds.count(it->id())) target.prepend(*it);
  }
}

QCoro::Task<void> AppState::_loadConversationsNewSystem() {
  QPointer<AppState> self(this);
  co_await _readUnsavedConversations();
  if (!self) co_return;
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kAllConversations));
  if (!self) co_return;
  if (stored.isFailed()) {
    qCWarning(lcProviders).noquote() << "conversations unreadable, kept unwritten:" << stored.error;
    _history = History::Unavailable;
    _scheduleHistoryRetry();
    emit historyReadFailed();
    notifyListeners();
    co_return;
  }
  ConversationLists loaded;
  if (stored.hasValue()) {
    // Decoding tens of megabytes stays off the event loop.
    std::optional<ConversationsRecord::Entries> entries = co_await QtConcurrent::run(
        [text = *stored.value]() { return ConversationsText::decode(text); });
    if (!self) co_return;
    if (!entries) {
      // Kept aside before anything replaces it; until then it stays unread.
      const bool kept = co_await _keepUnreadableAside(*stored.value);
      if (!self) co_return;
      if (!kept) {
        _history = History::Unavailable;
        _scheduleHistoryRetry();
        emit historyReadFailed();
        notifyListeners();
        co_return;
      }
    }
    if (entries) {
      for (ConversationsRecord::Entry &entry : *entries) {
        if (entry.conversations.isEmpty()) continue;
        const AIServiceType type = aiServiceTypeFromText(entry.key);
        auto it = std::find_if(loaded.begin(), loaded.end(), [type](const auto &p) { return p.first == type; });
        if (it != loaded.end()) it->second = std::move(entry.conversations);
        else loaded.emplace_back(type, std::move(entry.conversations));
      }
    }
  }
  _history = History::Loaded;
  _historyRetries = 0;
  // Conversations begun before the read finished (and an earlier run's
  // unsaved ones) stay, ahead of the stored ones.
  if (!loaded.empty()) _mergeEarlierConversations(std::move(loaded));
  if (_unsavedPresent) {
    // Merged: once "conv_all" holds them, their own record goes.
    _saveDeferred = false;
    const bool saved = co_await saveNow();
    if (!self) co_return;
    if (saved && _history == History::Loaded) {
      _unsavedPresent = false;
      co_await EnhancedSecureStorage::remove(key(keys::kUnsavedConversations));
    }
    co_return;
  }
  if (_saveDeferred) {
    _saveDeferred = false;
    _scheduleSave(/*urgent=*/true);
  }
}

void AppState::_scheduleHistoryRetry() {
  _scheduleRetry(&AppState::_historyRetryTimer, _historyRetries, [](AppState &state) { state.retryHistoryLoad(); });
}

QCoro::Task<void> AppState::retryHistoryLoad() {
  if (_history != History::Unavailable || _isDisposed) co_return;
  _cancelTimer(_historyRetryTimer);
  QPointer<AppState> self(this);
  co_await _loadConversationsNewSystem();
  if (!self) co_return;
  if (_history == History::Loaded) {
    co_await _migrateOldConversations();
    if (!self) co_return;
    if (!_currentConversation) co_await _openStoredConversation();
    if (!self) co_return;
  }
  notifyListeners();
}

QCoro::Task<void> AppState::_migrateOldConversations() {
  QPointer<AppState> self(this);
  try {
    const ReadResult<Json> legacy = co_await EnhancedSecureStorage::getJsonChecked(key(keys::kLegacyConversations));
    if (!self || !legacy.hasValue() || legacy.value->empty()) co_return;
    bool added = false;
    for (const auto &[name, value] : legacy.value->items()) {
      if (!value.is_array()) continue;
      QList<ChatMessage> messages;
      for (const Json &item : value) {
        if (!item.is_object()) continue;
        try {
          messages.push_back(ChatMessage::fromJson(item));
        } catch (...) {
        }
      }
      if (messages.isEmpty()) continue;
      AIServiceType type = AIServiceType::chatGPT;
      for (const ChatMessage &m : messages) {
        if (m.type == MessageType::ai && m.aiService) {
          type = m.aiService->type();
          break;
        }
      }
      _ensureList(type).push_back(Conversation::create(type, messages));
      added = true;
    }
    if (!added) co_return;
    const bool saved = co_await saveNow();
    if (!self) co_return;
    // The legacy record goes only once the new one is safely stored.
    if (!saved) {
      qCWarning(lcProviders) << "legacy conversations imported but not saved; the legacy record stays";
      co_return;
    }
    co_await EnhancedSecureStorage::remove(key(keys::kLegacyConversations));
    co_await EnhancedSecureStorage::remove(key(keys::kChatHistory));
  } catch (...) {
    qCWarning(lcProviders) << "legacy import failed; the legacy record stays";
  }
}

QCoro::Task<void> AppState::_openStoredConversation() {
  QPointer<AppState> self(this);
  const std::optional<QString> id = co_await EnhancedSecureStorage::getString(key(keys::kCurrentConversationId));
  if (!self || !id) co_return;
  const Conversation *found = _findById(*id);
  if (found) _currentConversation = *found;
  else _currentConversation.reset();
}

QCoro::Task<void> AppState::regenerateConversationTitles() {
  bool changedAny = false;
  for (auto &[type, list] : _conversations) {
    for (qsizetype i = 0; i < list.size(); ++i) {
      const Conversation &c = list[i];
      if (!c.title().endsWith(QLatin1String(" Chat")) || c.messages().isEmpty()) continue;
      const QString title = Conversation::generateTitleFromMessages(c.messages(), type);
      if (title == c.title()) continue;
      const QString trimmed = title.trimmed();
      Conversation::Changes changes;
      changes.title = trimmed.isEmpty() ? c.title() : trimmed;
      changes.lastModified = DateTime::now();
      Conversation updated = c.copyWith(changes);
      if (_currentConversation && _currentConversation->id() == updated.id()) _currentConversation = updated;
      list[i] = std::move(updated);
      changedAny = true;
    }
  }
  if (changedAny) {
    _scheduleSave();
    notifyListeners();
  }
  co_return;
}

// ---- Services ----

void AppState::_setupFalServiceProgress(const std::shared_ptr<ApiServiceBase> &service) {
  if (!service || !service->service().isFalService()) return;
  QPointer<AppState> self(this);
  service->onDownloadProgress = [self](double fraction) {
    if (self) self->_updateDownloadProgress(fraction);
  };
}

void AppState::_updateDownloadProgress(double) { _notifyThrottled(); }

void AppState::_notifyThrottled() {
  const qint64 now = currentClock().monotonicMillis();
  if (!_lastStreamingNotify || now - *_lastStreamingNotify >= 16) {
    _lastStreamingNotify = now;
    notifyListeners();
    return;
  }
  // The last piece before a pause still shows: one notify once the 16 ms
  // are up, not only with the next piece.
  if (_trailingNotifyTimer) return;
  QPointer<AppState> self(this);
  _trailingNotifyTimer = Timers::current().start(std::chrono::milliseconds(16 - (now - *_lastStreamingNotify)), [self]() {
    if (!self) return;
    self->_trailingNotifyTimer = 0;
    self->_lastStreamingNotify = currentClock().monotonicMillis();
    self->notifyListeners();
  });
}

void AppState::_disposeService(const std::shared_ptr<ApiServiceBase> &service) {
  if (!service) return;
  // A send still running on it disposes it when it ends.
  if (_send && _send->service == service) return;
  service->dispose();
}

void AppState::_replaceApiService(std::shared_ptr<ApiServiceBase> service) {
  std::shared_ptr<ApiServiceBase> old = std::move(_currentApiService);
  _disposeService(old);
  _currentApiService = std::move(service);
  _setupFalServiceProgress(_currentApiService);
}

// ---- Saving ----

bool AppState::_cancelTimer(quint64 &timer) {
  if (!timer) return false;
  Timers::current().cancel(timer);
  timer = 0;
  return true;
}

void AppState::_scheduleSave(bool urgent) {
  _cancelTimer(_saveTimer);
  if (urgent) {
    _saveConversationsNewSystem();
    return;
  }
  QPointer<AppState> self(this);
  _saveTimer = Timers::current().start(500ms, [self]() {
    if (!self) return;
    self->_saveTimer = 0;
    self->_saveConversationsNewSystem();
  });
}

void AppState::_saveConversationsNewSystem() {
  if (_history == History::Loaded) {
    _saver->save(_conversations);
    return;
  }
  if (_history == History::Forgotten) return;
  // Writing "conv_all" now would replace a record that could not be read:
  // the run's conversations go to their own record (once an earlier run's
  // is merged in, so that it is not replaced either) until it reads.
  _saveDeferred = true;
  if (!_unsavedRead) return;
  const bool any = std::any_of(_conversations.begin(), _conversations.end(), [](const auto &p) { return !p.second.isEmpty(); });
  if (!any && !_unsavedPresent) return;
  _unsavedPresent = true;
  _unsavedSaver->save(_conversations);
}

QCoro::Task<bool> AppState::saveNow() {
  QPointer<AppState> self(this);
  _cancelTimer(_saveTimer);
  _saveConversationsNewSystem();
  if (_history == History::Loaded) {
    const bool ok = co_await _saver->flush();
    co_return ok;
  }
  if (!_unsavedRead) co_return false;
  const bool ok = co_await _unsavedSaver->flush();
  co_return ok;
}

QCoro::Task<bool> AppState::saveForQuit() {
  // What arrived is stored as a stop stores it; the request ends on the wire.
  if (_isGeneratingMedia) stopMediaGeneration();
  if (_isLoading) stopGenerating();
  const bool ok = co_await saveNow();
  co_return ok;
}

void AppState::dispose() {
  if (_isDisposed) return;
  _isDisposed = true;
  if (_cancelTimer(_saveTimer)) _saveConversationsNewSystem();
  _cancelTimer(_historyRetryTimer);
  _cancelTimer(_settingsRetryTimer);
  _cancelTimer(_trailingNotifyTimer);
  if (_send && _send->service && _send->service != _currentApiService) _send->service->dispose();
  if (_currentApiService) _currentApiService->dispose();
  _sendInFlight = false;
  // A queue of its own goes with it; the shared one belongs to its owner.
  if (!_deps.queue) _messageQueueHandler->dispose();
}

QCoro::Task<void> AppState::resetForAccountDeletion() {
  QPointer<AppState> self(this);
  _cancelTimer(_saveTimer);
  _cancelTimer(_historyRetryTimer);
  _cancelTimer(_settingsRetryTimer);
  // From here on nothing is written (the stopped send's own save neither).
  _history = History::Forgotten;
  _saveDeferred = false;
  if (_isGeneratingMedia) stopMediaGeneration();
  if (_isLoading) stopGenerating();
  co_await _saver->flush();
  if (!self) co_return;
  co_await _unsavedSaver->flush();
  if (!self) co_return;
  _saveDeferred = false;
  _unsavedRead = false;
  _unsavedPresent = false;
  _historyKeptAsideKey.clear();
  _settingsRead = false;
  _settingsBeforeChanges.reset();
  _settingsRetries = 0;
  _conversations.clear();
  _currentConversation.reset();
  // The deleted user's model goes too; the reload selects one anew.
  _currentService = nullptr;
  _replaceApiService(nullptr);
  _settings = UserSettings();
  _errorMessage.reset();
  _historyRetries = 0;
  _isInitialized = false;
  notifyListeners();
}

// ---- Conversation bookkeeping ----

QList<Conversation> *AppState::_listOf(AIServiceType type) {
  auto it = std::find_if(_conversations.begin(), _conversations.end(), [type](const auto &p) { return p.first == type; });
  return it == _conversations.end() ? nullptr : &it->second;
}

QList<Conversation> &AppState::_ensureList(AIServiceType type) {
  if (QList<Conversation> *list = _listOf(type)) return *list;
  _conversations.emplace_back(type, QList<Conversation>());
  return _conversations.back().second;
}

const Conversation *AppState::_findById(const QString &id) const {
  for (const auto &[type, list] : _conversations)
    for (const Conversation &c : list)
      if (c.id() == id) return &c;
  return nullptr;
}

bool AppState::_putConversation(const Conversation &conversation) {
  if (_currentConversation && _currentConversation->id() == conversation.id()) _currentConversation = conversation;
  QList<Conversation> *list = _listOf(conversation.aiServiceType());
  if (!list) return false;
  for (Conversation &c : *list) {
    if (c.id() == conversation.id()) {
      c = conversation;
      return true;
    }
  }
  return false;
}

bool AppState::_replaceLastAiMessage(const QString &conversationId, const QList<ChatMessage> &replies) {
  const Conversation *found = _findById(conversationId);
  std::optional<Conversation> base;
  if (found) base = *found;
  else if (_currentConversation && _currentConversation->id() == conversationId) base = _currentConversation;
  if (!base || replies.isEmpty()) return false;
  QList<ChatMessage> messages = base->messages();
  if (!messages.isEmpty() && messages.back().type == MessageType::ai) messages.back() = replies.front();
  else messages.push_back(replies.front());
  for (qsizetype i = 1; i < replies.size(); ++i) messages.push_back(replies[i]);
  Conversation::Changes changes;
  changes.messages = std::move(messages);
  changes.lastModified = DateTime::now();
  _putConversation(base->copyWith(changes));
  return true;
}

// ---- Conversation and settings operations ----

QCoro::Task<void> AppState::startNewConversation() {
  QPointer<AppState> self(this);
  if (!_currentService) {
    _errorMessage = QStringLiteral("Please select an AI service first from the dropdown menu");
    notifyListeners();
    co_return;
  }
  try {
    Conversation conversation = Conversation::create(_currentService->type());
    _currentConversation = conversation;
    _ensureList(conversation.aiServiceType()).prepend(conversation);
    // A send still running keeps its loading state and streamed text: its
    // reply lands in its own conversation.
    _errorMessage.reset();
    _scheduleSave(/*urgent=*/true);
    co_await EnhancedSecureStorage::setString(key(keys::kCurrentConversationId), conversation.id());
  } catch (...) {
    if (!self) co_return;
    _reporting.conversationStartFailed(std::current_exception(),
                                       _currentService ? aiServiceTypeToText(_currentService->type()) : QStringLiteral("null"),
                                       _currentService ? _currentService->name() : QStringLiteral("null"),
                                       _currentService && _currentService->hasApiKey());
    const QString text = errorText(std::current_exception());
    if (text.contains(QLatin1String("SecureStorage")) || text.contains(QLatin1String("storage")))
      _errorMessage = QStringLiteral("Storage error. Please restart the app and try again.");
    else if (text.contains(QLatin1String("Null")))
      _errorMessage = QStringLiteral("Configuration error. Please check your settings.");
    else
      _errorMessage = ErrorSanitizer::createUserFriendlyError(text);
  }
  if (self) notifyListeners();
}

QCoro::Task<void> AppState::ensureActiveConversation() {
  if (_currentConversation || !_currentService) co_return;
  try {
    Conversation conversation = Conversation::create(_currentService->type());
    _currentConversation = conversation;
    _ensureList(conversation.aiServiceType()).prepend(conversation);
    _scheduleSave(/*urgent=*/true);
    co_await EnhancedSecureStorage::setString(key(keys::kCurrentConversationId), conversation.id());
  } catch (...) {
    qCWarning(lcProviders) << "no conversation could be opened";
    _reporting.ensureConversationFailed(std::current_exception());
  }
}

QCoro::Task<void> AppState::switchToConversation(Conversation conversation) {
  QPointer<AppState> self(this);
  std::shared_ptr<AIService> target;
  for (const auto &record : _configuredServices) {
    if (record->type() == conversation.aiServiceType()) {
      target = record;
      break;
    }
  }
  if (!target && !_configuredServices.isEmpty()) target = _configuredServices.front();
  if ((!_currentService || _currentService->type() != conversation.aiServiceType()) && target) setCurrentService(target);
  _currentConversation = conversation;
  co_await EnhancedSecureStorage::setString(key(keys::kCurrentConversationId), conversation.id());
  if (!self) co_return;
  _reporting.switchedConversation(conversation.id(), aiServiceTypeToText(conversation.aiServiceType()),
                                  conversation.messages().size(), conversation.isPinned());
  notifyListeners();
}

QCoro::Task<void> AppState::togglePinConversation(Conversation conversation) {
  QList<Conversation> *list = _listOf(conversation.aiServiceType());
  if (!list) co_return;
  auto it = std::find_if(list->begin(), list->end(), [&](const Conversation &c) { return c.id() == conversation.id(); });
  if (it == list->end()) co_return;
  Conversation toggled(conversation.id(), conversation.title(), conversation.aiServiceType(), conversation.createdAt(),
                       conversation.lastModified(), conversation.messages(), !conversation.isPinned());
  *it = toggled;
  if (_currentConversation && _currentConversation->id() == toggled.id()) _currentConversation = toggled;
  _scheduleSave(/*urgent=*/true);
  notifyListeners();
}

QCoro::Task<void> AppState::deleteConversation(Conversation conversation) {
  QPointer<AppState> self(this);
  QList<Conversation> *list = _listOf(conversation.aiServiceType());
  if (!list) co_return;
  list->removeIf([&](const Conversation &c) { return c.id() == conversation.id(); });
  if (_currentConversation && _currentConversation->id() == conversation.id()) {
    _currentConversation.reset();
    co_await EnhancedSecureStorage::remove(key(keys::kCurrentConversationId));
    if (!self) co_return;
  }
  _scheduleSave(/*urgent=*/true);
  notifyListeners();
}

QList<Conversation> AppState::getAllConversationsSorted() const {
  QList<Conversation> all;
  for (const auto &[type, list] : _conversations) all.append(list);
  std::stable_sort(all.begin(), all.end(), [](const Conversation &a, const Conversation &b) {
    if (a.isPinned() != b.isPinned()) return a.isPinned();
    return b.lastModified() < a.lastModified();
  });
  return all;
}

QList<ChatMessage> AppState::currentMessages() const {
  return _currentConversation ? _currentConversation->messages() : QList<ChatMessage>();
}

QCoro::Task<void> AppState::addMessage(ChatMessage message) {
  if (_currentConversation) {
    QList<ChatMessage> messages = _currentConversation->messages();
    messages.push_back(std::move(message));
    Conversation::Changes changes;
    changes.messages = std::move(messages);
    changes.lastModified = DateTime::now();
    _putConversation(_currentConversation->copyWith(changes));
    _scheduleSave();
  }
  notifyListeners();
  co_return;
}

QCoro::Task<void> AppState::updateSettings(UserSettings settings) {
  QPointer<AppState> self(this);
  if (!_settingsRead) {
    // The stored record could not be read yet: the change stays in memory
    // and goes over the stored record once it reads.
    if (!_settingsBeforeChanges) _settingsBeforeChanges = _settings;
    _settings = std::move(settings);
    notifyListeners();
    co_return;
  }
  _settings = std::move(settings);
  co_await EnhancedSecureStorage::saveSettings(_settings.toJson());
  if (!self) co_return;
  if (_reporting.enabled()) {
    const std::optional<QString> userId = co_await EnhancedSecureStorage::getString(QString::fromLatin1(keys::kUserId));
    if (!self) co_return;
    int keyed = 0;
    for (const auto &record : _configuredServices) keyed += record->hasApiKey() ? 1 : 0;
    _reporting.settingsStored(userId.value_or(QStringLiteral("anonymous")), _settings, keyed);
  }
  notifyListeners();
}

void AppState::setCurrentService(std::shared_ptr<AIService> service) {
  _currentService = std::move(service);
  std::shared_ptr<ApiServiceBase> built;
  try {
    if (_deps.createService && _currentService) built = _deps.createService(_currentService);
  } catch (...) {
    qCWarning(lcProviders) << "no service for the selected model";
  }
  _replaceApiService(std::move(built));
  if (_currentService) EnhancedSecureStorage::setString(key(keys::kSelectedServiceName), _currentService->name());
  _currentConversation.reset();
  EnhancedSecureStorage::remove(key(keys::kCurrentConversationId));
  notifyListeners();
}

QCoro::Task<void> AppState::updateService(AIService service) {
  QPointer<AppState> self(this);
  auto it = std::find_if(_configuredServices.begin(), _configuredServices.end(),
                         [&](const auto &r) { return r->type() == service.type(); });
  if (it == _configuredServices.end()) co_return;
  // The record is shared with the services built on it: change it in place.
  **it = service;
  if (service.isVideoService()) {
    co_await _saveVideoSettings(service.type(), service.videoDuration(), service.videoResolution(), service.videoAspectRatio(),
                                service.videoAudio(), std::nullopt);
  } else if (service.type() == AIServiceType::falNanoBanana) {
    co_await _saveVideoSettings(service.type(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                service.kontextGuidanceScale());
  }
  if (self) notifyListeners();
}

QCoro::Task<void> AppState::_saveVideoSettings(AIServiceType type, std::optional<int> duration, std::optional<QString> resolution,
                                               std::optional<QString> aspectRatio, std::optional<bool> videoAudio,
                                               std::optional<double> kontextGuidanceScale) {
  const QString storeKey = key(keys::kVideoSettings);
  const ReadResult<Json> stored = co_await EnhancedSecureStorage::getJsonChecked(storeKey);
  // Writing after a failed read would drop every other model's options.
  if (stored.isFailed()) {
    qCWarning(lcProviders) << "model options unreadable; the change is not stored";
    co_return;
  }
  Json record = stored.hasValue() ? *stored.value : Json::object();
  const std::string name = aiServiceTypeToText(type).toStdString();
  Json entry = record.contains(name) && record[name].is_object() ? record[name] : Json::object();
  if (duration) entry["duration"] = *duration;
  if (resolution) entry["resolution"] = resolution->toStdString();
  if (aspectRatio) entry["aspectRatio"] = aspectRatio->toStdString();
  if (videoAudio) entry["videoAudio"] = *videoAudio;
  if (kontextGuidanceScale) entry["kontextGuidanceScale"] = *kontextGuidanceScale;
  record[name] = std::move(entry);
  co_await EnhancedSecureStorage::setJson(storeKey, std::move(record));
}

} // namespace orvel
