/*
 * Keeps the model catalogue from Remote Config. Start-up is split in two: initializeFromStore()
 * applies the fetch settings and the defaults and loads the store's cache, and
 * completeInitialization() runs the fetch that is due and subscribes to live updates. _fetchDue
 * and _completionDue carry the first phase's decision to the second. Fetches and live updates both
 * end in _parseModelsFromActiveConfig(), which replaces _models and rewrites the cache only when
 * the parse is non-empty. Most coroutines check a QPointer after each await, because the service
 * can be destroyed while suspended.
 */
#include "services/catalogue/remote_model_config_service.h"

#include "core/errors.h"
#include "core/timers.h"
#include "platform/crash/crash_reporter.h"
#include "services/catalogue/catalogue_cache.h"
#include "services/catalogue/remote_model_config_defaults.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QPointer>

namespace orvel {

namespace {

const QString kCacheName = QString::fromLatin1(storage_keys::kRemoteModelCache);
const QString kLastUpdateKey = QString::fromLatin1(storage_keys::kRemoteModelLastUpdate);
const QString kFirstLaunchDoneKey = QString::fromLatin1(storage_keys::kRemoteModelFirstLaunchDone);

// A parameter value that is no JSON array of records.
class FormatError : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("FormatException"); }
};

} // namespace

RemoteModelConfigService::RemoteModelConfigService(HandleProvider handleProvider, Timers *timers, QObject *parent)
    : QObject(parent), _clock(timersOr(timers).clock()), _handleProvider(std::move(handleProvider)) {}

// Cancelling here stops update callbacks. The callback also checks a QPointer in case one is
// already queued.
RemoteModelConfigService::~RemoteModelConfigService() { _listener.cancel(); }

// The reporter is shared-owned by the returned function. Nothing is sent when the reporter is null
// or disabled. Each report carries error_type remote_config_parse, and the parameter name goes
// under the remote_config context's provider key.
RemoteModelConfigService::ParseErrorReporter RemoteModelConfigService::crashReporting(std::shared_ptr<CrashReporter> reporter) {
  return [reporter = std::move(reporter)](const QString &parameter, const std::exception_ptr &error) {
    if (!reporter || !reporter->isEnabled()) return;
    Json contexts = Json::object();
    contexts["remote_config"] = Json::object({{"provider", parameter.toStdString()}});
    reporter->captureException(error, {{QStringLiteral("error_type"), QStringLiteral("remote_config_parse")}}, CrashLevel::Error,
                               contexts);
  };
}

QCoro::Task<void> RemoteModelConfigService::initialize() {
  QPointer<RemoteModelConfigService> self(this);
  co_await initializeFromStore();
  if (!self) co_return;
  co_await completeInitialization();
}

// Both flags are cleared first, so a failure anywhere in the try leaves completeInitialization()
// nothing to do. On first launch the minimum fetch interval is zero, so the interval cannot hold
// back the first fetch; later launches use the six-hour interval.
QCoro::Task<void> RemoteModelConfigService::initializeFromStore() {
  QPointer<RemoteModelConfigService> self(this);
  _isLoading = true;
  emit changed();
  bool failed = false;
  _fetchDue = false;
  _completionDue = false;
  try {
    // A throwing provider and a null handle both end in the catch.
    _remoteConfig = _handleProvider();
    if (!_remoteConfig) throw StateError(QStringLiteral("Remote Config not initialized"));
    // The local shared_ptr copy keeps the client alive across the awaits.
    auto remoteConfig = _remoteConfig;
    const std::optional<bool> firstLaunchDone = co_await EnhancedSecureStorage::getBool(kFirstLaunchDoneKey);
    if (!self) co_return;
    _isFirstLaunch = !firstLaunchDone.value_or(false);
    co_await remoteConfig->setConfigSettings({kFetchTimeout, _isFirstLaunch ? std::chrono::seconds(0) : kMinimumFetchInterval});
    co_await remoteConfig->setDefaults(RemoteModelConfigDefaults::values());
    co_await _loadCachedModels();
    if (!self) co_return;
    // A first launch fetches whatever the cache's age; otherwise the cache's last-update time,
    // measured against the clock, decides.
    _fetchDue = _isFirstLaunch || co_await CatalogueCache::isExpired(_clock, kLastUpdateKey);
    if (!self) co_return;
    _completionDue = true;
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // The cache is loaded again because the failure may have come before the first load.
  if (failed) {
    co_await _loadCachedModels();
    if (!self) co_return;
  }
  // The cached models (or none, and the models' own identifiers) serve
  // until the fetch brings new ones.
  _isInitialized = true;
  _isLoading = false;
  emit changed();
}

QCoro::Task<void> RemoteModelConfigService::completeInitialization() {
  QPointer<RemoteModelConfigService> self(this);
  // The flag is cleared before any await, so a second concurrent call returns at once.
  if (!_completionDue) co_return;
  _completionDue = false;
  _isLoading = true;
  emit changed();
  try {
    auto remoteConfig = _remoteConfig;
    if (_fetchDue) {
      _fetchDue = false;
      // The flag is stored before the fetch, so a failed fetch still counts the first launch as
      // done. The settings then return to the six-hour interval.
      if (_isFirstLaunch) {
        co_await EnhancedSecureStorage::setBool(kFirstLaunchDoneKey, true);
        if (!self) co_return;
        _isFirstLaunch = false;
        co_await remoteConfig->setConfigSettings({kFetchTimeout, kMinimumFetchInterval});
      }
      co_await _fetchFromRemoteConfig();
      if (!self) co_return;
    }
    // Set up even when no fetch was due. It is skipped only if storing the flag or resetting the
    // settings threw, because _fetchFromRemoteConfig catches its own failures.
    _setupRealTimeListener();
  } catch (...) {
    // the cached models stay
  }
  if (!self) co_return;
  _isLoading = false;
  emit changed();
}

QCoro::Task<void> RemoteModelConfigService::onAppResume() {
  QPointer<RemoteModelConfigService> self(this);
  // The completion of start-up fetches what is due itself.
  if (!_isInitialized || _isLoading || _completionDue) co_return;
  const bool expired = co_await CatalogueCache::isExpired(_clock, kLastUpdateKey);
  // _isLoading is read again because another refresh may have begun during the await.
  if (!self || !expired || _isLoading) co_return;
  co_await forceRefresh();
}

// The fetch catches its own failures, so the loading flag is cleared whenever the service still
// exists.
QCoro::Task<void> RemoteModelConfigService::forceRefresh() {
  QPointer<RemoteModelConfigService> self(this);
  _isLoading = true;
  emit changed();
  co_await _fetchFromRemoteConfig();
  if (!self) co_return;
  _isLoading = false;
  emit changed();
}

// Clearing the flag lets _setupRealTimeListener() subscribe again later.
void RemoteModelConfigService::dispose() {
  _listener.cancel();
  _isListenerSetUp = false;
}

// Both sides are lowered, so "Claude" matches a record whose provider is "claude". Unavailable
// records are skipped and the order is kept.
QList<RemoteModelConfig> RemoteModelConfigService::getModelsForProvider(const QString &provider) const {
  const QString wanted = provider.toLower();
  QList<RemoteModelConfig> result;
  for (const RemoteModelConfig &m : _models)
    if (m.isAvailable && m.provider.toLower() == wanted) result << m;
  return result;
}

// The first recommended available model wins, else the first available one. E.g. with the
// defaults, "gemini" gives gemini-2.5-pro.
std::optional<QString> RemoteModelConfigService::preferredModelIdForProvider(const QString &providerKey) const {
  const QList<RemoteModelConfig> models = getModelsForProvider(providerKey);
  if (models.isEmpty()) return std::nullopt;
  for (const RemoteModelConfig &m : models)
    if (m.isRecommended) return m.id;
  return models.first().id;
}

QList<ClaudeModel> RemoteModelConfigService::getClaudeModelsFromRemote() const {
  QList<ClaudeModel> result;
  // Each record reaches ClaudeModel through its JSON form.
  for (const RemoteModelConfig &m : getModelsForProvider(QStringLiteral("claude"))) result << ClaudeModel::fromJson(m.toJson());
  return result;
}

// A missing cache, or one with any unparsable element, leaves _models as they were, since the new
// list is assigned only after every element has parsed.
QCoro::Task<void> RemoteModelConfigService::_loadCachedModels() {
  QPointer<RemoteModelConfigService> self(this);
  try {
    const std::optional<Json> cached = co_await CatalogueCache::readArray(kCacheName);
    if (!self || !cached) co_return;
    QList<RemoteModelConfig> models;
    for (const Json &element : *cached) models << RemoteModelConfig::fromJson(element);
    _models = std::move(models);
  } catch (...) {
    // an unreadable cache leaves the current models
  }
}

// A failed write is ignored; the models in memory still apply.
QCoro::Task<void> RemoteModelConfigService::_cacheModels() {
  Json array = Json::array();
  for (const RemoteModelConfig &m : _models) array.push_back(m.toJson());
  try {
    co_await CatalogueCache::write(_clock, kCacheName, kLastUpdateKey, std::move(array));
  } catch (...) {}
}

// fetchAndActivate makes the fetched values current before they are parsed. Any failure, a missing
// handle included, leaves the models unchanged.
QCoro::Task<void> RemoteModelConfigService::_fetchFromRemoteConfig() {
  QPointer<RemoteModelConfigService> self(this);
  try {
    if (!_remoteConfig) throw StateError(QStringLiteral("Remote Config not initialized"));
    auto remoteConfig = _remoteConfig;
    co_await remoteConfig->fetchAndActivate();
    if (!self) co_return;
    co_await _parseModelsFromActiveConfig();
  } catch (...) {
    // the current models stay
  }
}

// Records of all parameters are appended into one list in parameterNames() order, and empty
// parameters are skipped. E.g. if claude_models parses but openai_models is not an array, the
// Claude records are kept and one error is reported for openai_models.
QCoro::Task<void> RemoteModelConfigService::_parseModelsFromActiveConfig() {
  if (!_remoteConfig) co_return;
  QList<RemoteModelConfig> parsed;
  for (const QString &parameter : RemoteModelConfigDefaults::parameterNames()) {
    const QString text = _remoteConfig->getString(parameter);
    if (text.isEmpty()) continue;
    try {
      const std::optional<Json> value = parseJson(text);
      if (!value) throw FormatError(QStringLiteral("%1 is not JSON").arg(parameter));
      if (!value->is_array()) throw FormatError(QStringLiteral("%1 is not a JSON array").arg(parameter));
      for (const Json &element : *value) parsed << RemoteModelConfig::fromJson(element);
    } catch (...) {
      // The records read before the bad one stay; the rest of it is skipped.
      if (_reportParseError) _reportParseError(parameter, std::current_exception());
    }
  }
  // If every parameter was empty or failed, neither _models nor the cache change.
  if (parsed.isEmpty()) co_return;
  _models = std::move(parsed);
  co_await _cacheModels();
}

// Only one subscription at a time. With no handle the flag stays false, so a later call can still
// subscribe.
void RemoteModelConfigService::_setupRealTimeListener() {
  if (_isListenerSetUp || !_remoteConfig) return;
  QPointer<RemoteModelConfigService> self(this);
  _listener = _remoteConfig->onConfigUpdated().listen(
      [self](const RemoteConfigUpdate &) {
        if (self) self->_onConfigUpdated();
      },
      [](std::exception_ptr) {}); // errors of the update stream are ignored
  _isListenerSetUp = true;
}

// Activation applies the values the update brought. changed is emitted even when parsing found
// nothing or threw.
QCoro::Task<void> RemoteModelConfigService::_onConfigUpdated() {
  QPointer<RemoteModelConfigService> self(this);
  try {
    auto remoteConfig = _remoteConfig;
    if (!remoteConfig) co_return;
    co_await remoteConfig->activate();
    if (!self) co_return;
    co_await _parseModelsFromActiveConfig();
  } catch (...) {}
  if (self) emit self->changed();
}

} // namespace orvel
