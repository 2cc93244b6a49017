/*
 * Joins settings, model selection, the conversation store, the send controller and download retry,
 * and reports all of their changes through one changed signal. initialize loads in order: storage
 * migration, settings, models, conversations, legacy conversion, the stored open conversation,
 * then the titles. Every coroutine checks a QPointer after each await, because the object may be
 * deleted while it is suspended. Settings are written only after their stored record was read: a
 * failed read schedules retries, and changes made in the meantime are laid over the record once it
 * reads.
 */
#include "providers/app_state.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/timers.h"
#include "providers/providers_log.h"
#include "services/api/api_service_base.h"
#include "services/queue/message_queue_handler.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"
#include "services/storage/storage_migration_service.h"
#include "utils/error_sanitizer.h"

#include <QPointer>

namespace orvel {

namespace keys = storage_keys;

namespace {

QString key(const char *name) { return QString::fromLatin1(name); }

// The default for authenticate: it answers false.
QCoro::Task<bool> noProxyToken() { co_return false; }

// Fills in authenticate and replaces timers with what timersOr gives for it, so the members below
// can use *_deps.timers.
AppStateDependencies withDefaults(AppStateDependencies deps) {
  if (!deps.authenticate) deps.authenticate = noProxyToken;
  deps.timers = &timersOr(deps.timers);
  return deps;
}

} // namespace

// Members start in declaration order, so _deps must come before the members that read
// _deps.timers; the lambdas capture this for later calls only.
AppState::AppState(Dependencies deps, QObject *parent)
    : QObject(parent), _deps(withDefaults(std::move(deps))), _reporting(_deps.crashReporter),
      _messageQueueHandler(_deps.queue ? _deps.queue : std::make_shared<MessageQueueHandler>(*_deps.timers)),
      _settingsRetry(*_deps.timers), _store(*_deps.timers), _models(_deps.createService, _deps.timers),
      _sender(SendController::Parts{_store, _models, _reporting, _settings, _errorMessage,
                                    [this] { return ensureActiveConversation(); }},
              _deps, _messageQueueHandler),
      _downloadRetry(DownloadRetry::Parts{_store, _deps.createService,
                                          [this](const QString &name) -> std::shared_ptr<AIService> {
                                            // The first record with that name wins; null records
                                            // are skipped, and nullptr means none.
                                            for (const std::shared_ptr<AIService> &m : _models.records())
                                              if (m && m->name() == name) return m;
                                            return nullptr;
                                          },
                                          _deps.mediaFolders, _deps.mediaUrlCheck}) {
  // Lets the model selection ask whether the sender uses a service.
  _models.setInUse([this](const std::shared_ptr<ApiServiceBase> &service) { return _sender.uses(service); });
  connect(&_models, &ModelSelection::downloadProgress, &_sender, &SendController::downloadProgressed);
  connect(&_models, &ModelSelection::selectionRestored, this, &AppState::notifyListeners);
  connect(&_store, &ConversationStore::changed, this, &AppState::notifyListeners);
  connect(&_store, &ConversationStore::historyUnreadable, this, &AppState::historyReadFailed);
  connect(&_store, &ConversationStore::saveStateChanged, this, &AppState::saveStateChanged);
  connect(&_sender, &SendController::changed, this, &AppState::notifyListeners);
  connect(&_downloadRetry, &DownloadRetry::changed, this, &AppState::notifyListeners);
  connect(&_sender, &SendController::messageAccepted, this, &AppState::messageAccepted);
  connect(&_sender, &SendController::sendRefused, this, &AppState::sendRefused);
}

// A no-op when dispose already ran.
AppState::~AppState() {
  // A write already asked for (the pending save dispose started among them)
  // finishes on the event loop after this object (see ConversationStore).
  if (!_isDisposed) dispose();
}

// After dispose, no changed signal is emitted.
void AppState::notifyListeners() {
  if (!_isDisposed) emit changed();
}

// ---- Loading ----

QCoro::Task<void> AppState::initialize() {
  QPointer<AppState> self(this);
  // The transaction gets Ok only when every step passed and Unknown when one threw; it is finished
  // unless the object went away first.
  CrashTransaction transaction = _reporting.startInitialization();
  try {
    // A failed migration does not stop loading.
    co_await StorageMigrationService::migrateToSecureStorage();
  } catch (...) {}
  if (!self) co_return;
  try {
    co_await _loadSettings();
    if (!self) co_return;
    co_await _models.load();
    if (!self) co_return;
    // Only more than one variant is applied, and only when a falNanoBanana record exists.
    if (_settings.imageVariants > 1) {
      if (const std::shared_ptr<AIService> record = _models.recordOf(AIServiceType::falNanoBanana))
        record->setKontextNumImages(_settings.imageVariants);
    }
    co_await _store.load();
    if (!self) co_return;
    // Legacy data is converted only when the conversations loaded.
    if (_store.isLoaded()) {
      co_await _store.migrateLegacy();
      if (!self) co_return;
    }
    co_await _store.openStored();
    if (!self) co_return;
    co_await regenerateConversationTitles();
    if (!self) co_return;
    transaction.setStatus(SpanStatus::Ok);
    _reporting.initialized(_models.records().size(), _store.sorted().size());
  } catch (...) {
    // Any throw ends the loading; it is logged in sanitized form and reported, and the object is
    // still marked initialized.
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
  // The checked read tells a failed read apart from an absent record.
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(key(keys::kSettingsData));
  if (!self || _isDisposed) co_return;
  if (stored.isFailed()) {
    // Writing now would put the defaults over the stored record.
    qCWarning(lcProviders).noquote() << "settings unreadable, kept unwritten:" << stored.error;
    // _settingsRead stays false, so updateSettings keeps changes in memory until a retry reads the
    // record.
    _scheduleSettingsRetry();
    co_return;
  }
  std::optional<UserSettings> read;
  // An absent record or one that does not decode leaves the defaults, yet the record counts as
  // read.
  if (stored.hasValue()) {
    try {
      if (const std::optional<Json> json = parseJsonObject(*stored.value)) read = UserSettings::fromJson(*json);
    } catch (...) {}
    if (!read) qCWarning(lcProviders) << "stored settings do not decode; the defaults stay";
  }
  _settingsRead = true;
  _settingsRetry.reset();
  if (!_settingsBeforeChanges) {
    if (read) _settings = *read;
    co_return;
  }
  // Changed before the record read: the changes go over the stored record.
  _settings = read.value_or(UserSettings()).copyWith(_settings.changesSince(*_settingsBeforeChanges));
  _settingsBeforeChanges.reset();
  notifyListeners();
  co_await EnhancedSecureStorage::saveSettings(_settings.toJson());
}

// Each retry reruns _loadSettings, which schedules the next one if it fails again; a successful
// read resets the retry.
void AppState::_scheduleSettingsRetry() {
  if (_isDisposed) return;
  _settingsRetry.schedule(this, [this] {
    [](QPointer<AppState> self) -> QCoro::Task<void> {
      co_await self->_loadSettings();
      if (self) self->notifyListeners();
    }(this);
  });
}

QCoro::Task<void> AppState::retryHistoryLoad() { co_await _store.retry(); }

QCoro::Task<void> AppState::regenerateConversationTitles() {
  // Listeners hear of it only when a title changed.
  if (_store.regenerateTitles()) notifyListeners();
  co_return;
}

// ---- Saving ----

QCoro::Task<bool> AppState::saveNow() {
  const bool ok = co_await _store.saveNow();
  co_return ok;
}

QCoro::Task<bool> AppState::saveForQuit() {
  // What arrived is stored as a stop stores it; the request ends on the
  // wire. The stops' own saves give way to the quit's one write.
  _store.beginQuit();
  if (_sender.isGeneratingMedia()) stopMediaGeneration();
  if (_sender.isLoading()) stopGenerating();
  const bool ok = co_await _store.saveForQuit();
  co_return ok;
}

// Runs once; a queue passed in by the dependencies is left to its owner.
void AppState::dispose() {
  if (_isDisposed) return;
  _isDisposed = true;
  _store.dispose();
  _settingsRetry.cancel();
  _sender.dispose();
  _models.dispose();
  // A queue of its own goes with it; the shared one belongs to its owner.
  if (!_deps.queue) _messageQueueHandler->dispose();
}

// forget comes before the stops, so their saves write nothing.
QCoro::Task<void> AppState::resetForAccountDeletion() {
  QPointer<AppState> self(this);
  // From here on nothing is written (the stopped send's own save neither).
  _store.forget();
  _settingsRetry.cancel();
  if (_sender.isGeneratingMedia()) stopMediaGeneration();
  if (_sender.isLoading()) stopGenerating();
  co_await _store.clear();
  if (!self) co_return;
  // Settings must be read again before any write, and _isInitialized false asks for a new
  // initialize.
  _settingsRead = false;
  _settingsBeforeChanges.reset();
  _settingsRetry.reset();
  // The deleted user's model goes too; the reload selects one anew.
  _models.clear();
  _settings = UserSettings();
  _errorMessage.reset();
  _isInitialized = false;
  notifyListeners();
}

// ---- Sending ----

QCoro::Task<void> AppState::sendMessage(QString text, std::optional<MessageAttachment> attachment) {
  co_await _sender.send(std::move(text), std::move(attachment));
}

void AppState::stopGenerating() { _sender.stopGenerating(); }

void AppState::stopMediaGeneration() { _sender.stopMediaGeneration(); }

// False with no open conversation, with a retry running, or while a send is going into the open
// conversation.
bool AppState::canRetryDownload() const {
  const std::optional<Conversation> &open = _store.open();
  if (!open || _downloadRetry.isRunning() || (_sender.isSending() && _sender.conversationId() == open->id())) return false;
  return _downloadRetry.canRetry(open->messages());
}

QCoro::Task<bool> AppState::retryDownload() {
  const std::optional<Conversation> &open = _store.open();
  if (!canRetryDownload() || !open) co_return false;
  const bool replaced = co_await _downloadRetry.retry(open->id());
  co_return replaced;
}

// ---- Conversation and settings operations ----

QCoro::Task<void> AppState::startNewConversation() {
  // Without a model, only an error message is set and nothing starts.
  QPointer<AppState> self(this);
  const std::shared_ptr<AIService> model = _models.current();
  if (!model) {
    _errorMessage = QStringLiteral("Please select an AI service first from the dropdown menu");
    notifyListeners();
    co_return;
  }
  try {
    // A send still running keeps its loading state and streamed text: its
    // reply lands in its own conversation.
    _errorMessage.reset();
    co_await _store.startConversation(model->type());
  } catch (...) {
    if (!self) co_return;
    const std::shared_ptr<AIService> &current = _models.current();
    _reporting.conversationStartFailed(std::current_exception(),
                                       current ? aiServiceTypeToText(current->type()) : QStringLiteral("null"),
                                       current ? current->name() : QStringLiteral("null"), current && current->hasApiKey());
    // The check is case-sensitive, hence both words: "SecureStorage" does not contain "storage".
    // Example: "storage write failed" gives the storage message, and "Null value" gives the
    // configuration one.
    const QString text = errorText(std::current_exception());
    if (text.contains(QLatin1String("SecureStorage")) || text.contains(QLatin1String("storage")))
      _errorMessage = QStringLiteral("Storage error. Please restart the app and try again.");
    else if (text.contains(QLatin1String("Null")))
      _errorMessage = QStringLiteral("Configuration error. Please check your settings.");
    else _errorMessage = ErrorSanitizer::createUserFriendlyError(text);
  }
  if (self) notifyListeners();
}

QCoro::Task<void> AppState::ensureActiveConversation() {
  // Does nothing when a conversation is open or no model is selected.
  if (_store.open() || !_models.current()) co_return;
  try {
    co_await _store.startConversation(_models.current()->type());
  } catch (...) {
    qCWarning(lcProviders) << "no conversation could be opened";
    _reporting.ensureConversationFailed(std::current_exception());
  }
}

QCoro::Task<void> AppState::switchToConversation(Conversation conversation) {
  QPointer<AppState> self(this);
  // The record of the conversation's type, or the first one; the model changes only when the type
  // differs and a record exists.
  const std::shared_ptr<AIService> target = _models.recordOrFirst(conversation.aiServiceType());
  const std::shared_ptr<AIService> &current = _models.current();
  // setCurrentService closes the open conversation before the target is opened.
  if ((!current || current->type() != conversation.aiServiceType()) && target) setCurrentService(target);
  co_await _store.openConversation(conversation);
  if (!self) co_return;
  _reporting.switchedConversation(conversation.id(), aiServiceTypeToText(conversation.aiServiceType()),
                                  conversation.messages().size(), conversation.isPinned());
  notifyListeners();
}

QCoro::Task<void> AppState::togglePinConversation(Conversation conversation) {
  if (_store.togglePin(conversation)) notifyListeners();
  co_return;
}

QCoro::Task<void> AppState::deleteConversation(Conversation conversation) {
  QPointer<AppState> self(this);
  const bool removed = co_await _store.remove(std::move(conversation));
  // Listeners hear of it only when the conversation was really removed.
  if (!self || !removed) co_return;
  notifyListeners();
}

QList<Conversation> AppState::getAllConversationsSorted() const { return _store.sorted(); }

std::optional<QString> AppState::currentConversationId() const {
  return _store.open() ? std::optional<QString>(_store.open()->id()) : std::nullopt;
}

QList<ChatMessage> AppState::currentMessages() const { return _store.open() ? _store.open()->messages() : QList<ChatMessage>(); }

QCoro::Task<void> AppState::addMessage(ChatMessage message) {
  // Appends to the open conversation in the store.
  _store.appendToOpen(std::move(message));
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
  // Reporting uses the stored user id, or "anonymous", and the number of records that hold an API
  // key.
  if (_reporting.enabled()) {
    const std::optional<QString> userId = co_await EnhancedSecureStorage::getString(QString::fromLatin1(keys::kUserId));
    if (!self) co_return;
    int keyed = 0;
    for (const auto &record : _models.records()) keyed += record->hasApiKey() ? 1 : 0;
    _reporting.settingsStored(userId.value_or(QStringLiteral("anonymous")), _settings, keyed);
  }
  notifyListeners();
}

void AppState::setCurrentService(std::shared_ptr<AIService> service) {
  _models.select(std::move(service));
  // Changing the model closes the open conversation.
  _store.closeOpen();
  notifyListeners();
}

QCoro::Task<void> AppState::updateService(AIService service) {
  QPointer<AppState> self(this);
  const bool found = co_await _models.update(std::move(service));
  // Listeners hear of it only when the service was found and the object still exists.
  if (found && self) notifyListeners();
}

} // namespace orvel
