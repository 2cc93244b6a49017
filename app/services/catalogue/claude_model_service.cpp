/*
 * Keeps the list of Claude models and the selected one, built in two phases. _initializeFromStore
 * loads the cached list, the last selection and whether the cache has expired.
 * _completeInitialization refreshes the list only when that check asked for it. initialize runs
 * both phases, or callers run initializeFromStore and completeInitialization separately; _fetchDue
 * and _selectionDefaulted carry state between them. After an await, a QPointer check comes before
 * members are touched.
 */
#include "services/catalogue/claude_model_service.h"

#include "core/timers.h"
#include "services/catalogue/catalogue_cache.h"
#include "services/catalogue/remote_model_config_service.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

namespace orvel {

namespace {

const QString kCacheName = QString::fromLatin1(storage_keys::kClaudeModelsCache);
const QString kLastUpdateKey = QString::fromLatin1(storage_keys::kClaudeModelsLastUpdate);

// The first recommended model, else the first in the list; none only for an empty list.
std::optional<ClaudeModel> recommendedOrFirst(const QList<ClaudeModel> &models) {
  if (models.isEmpty()) return std::nullopt;
  for (const ClaudeModel &m : models)
    if (m.isRecommended) return m;
  return models.first();
}

} // namespace

ClaudeModelService::ClaudeModelService(Timers *timers, QObject *parent) : QObject(parent), _clock(timersOr(timers).clock()) {}

// claude-sonnet-4-6 is the recommended entry, so recommendedOrFirst over this list picks it.
QList<ClaudeModel> ClaudeModelService::fallbackModels() {
  return {
      {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Claude Sonnet 4.6"),
       QStringLiteral("High performance balanced model with 1M context"), true, 1000000, true, QStringLiteral("latest")},
      {QStringLiteral("claude-haiku-4-5-20251001"), QStringLiteral("Claude Haiku 4.5"),
       QString::fromUtf8("Fastest, most cost-efficient model \u2014 used as fallback"), true, 200000, false,
       QStringLiteral("latest")},
  };
}

std::optional<QString> ClaudeModelService::selectedModelId() const {
  if (!_selectedModel) return std::nullopt;
  return _selectedModel->id;
}

// Emits changed before and after both phases, even when no fetch ran; nothing is emitted after
// destruction.
QCoro::Task<void> ClaudeModelService::initialize() {
  QPointer<ClaudeModelService> self(this);
  emit changed();
  co_await _initializeFromStore();
  if (!self) co_return;
  co_await _completeInitialization();
  if (!self) co_return;
  emit changed();
}

QCoro::Task<void> ClaudeModelService::initializeFromStore() {
  QPointer<ClaudeModelService> self(this);
  emit changed();
  co_await _initializeFromStore();
  if (!self) co_return;
  emit changed();
}

// Emits only when the second phase refreshed the list.
QCoro::Task<void> ClaudeModelService::completeInitialization() {
  QPointer<ClaudeModelService> self(this);
  const bool changedList = co_await _completeInitialization();
  if (self && changedList) emit changed();
}

QCoro::Task<void> ClaudeModelService::_initializeFromStore() {
  QPointer<ClaudeModelService> self(this);
  bool failed = false;
  // Both flags are reset first, so a repeated initialisation never reuses the previous run's
  // decisions.
  _fetchDue = false;
  _selectionDefaulted = false;
  try {
    co_await _loadCachedModels();
    if (!self) co_return;
    // Only records whether the second phase should fetch; this phase never fetches.
    _fetchDue = co_await CatalogueCache::isExpired(_clock, kLastUpdateKey);
    if (!self) co_return;
    if (_models.isEmpty()) _models = fallbackModels();
    // When no selection exists yet, the default is marked, so the second phase may replace it with
    // the fresh list's recommendation.
    if (!_selectedModel) {
      _selectedModel = recommendedOrFirst(_models);
      _selectionDefaulted = true;
    }
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // Any exception leaves a known state: the fallback list, its first model selected, and no fetch
  // pending.
  if (failed) {
    _fetchDue = false;
    _models = fallbackModels();
    _selectedModel = _models.first();
  }
}

QCoro::Task<bool> ClaudeModelService::_completeInitialization() {
  QPointer<ClaudeModelService> self(this);
  // Without the due flag, this phase does nothing and reports no change.
  if (!_fetchDue) co_return false;
  // Cleared before the fetch, so a call made while this one is suspended does not fetch again.
  _fetchDue = false;
  co_await _fetchLatestModels();
  if (!self) co_return false;
  if (_models.isEmpty()) _models = fallbackModels();
  // Chosen from the list the cache held, not by the user: the fresh list's
  // recommendation, as if the fetch had come first.
  if (_selectionDefaulted) _selectedModel = recommendedOrFirst(_models);
  _selectionDefaulted = false;
  co_return true;
}

QCoro::Task<void> ClaudeModelService::_loadCachedModels() {
  QPointer<ClaudeModelService> self(this);
  try {
    const std::optional<Json> cached = co_await CatalogueCache::readArray(kCacheName);
    if (!self) co_return;
    if (cached) {
      QList<ClaudeModel> models;
      // One malformed element throws out of the loop, so _models keeps its previous value rather
      // than a partial list.
      for (const Json &element : *cached) models << ClaudeModel::fromJson(element);
      _models = std::move(models);
    }
    const std::optional<QString> last = co_await EnhancedSecureStorage::getLastSelectedModel();
    // With no stored id or no models there is nothing to restore, and the first phase picks a
    // default.
    if (!self || !last || _models.isEmpty()) co_return;
    // A stored id missing from the list selects the first model, without marking the selection as
    // defaulted.
    _selectedModel = _models.first();
    for (const ClaudeModel &m : _models) {
      if (m.id == *last) {
        _selectedModel = m;
        break;
      }
    }
  } catch (...) {
    // the state stays as it is at this point
  }
}

QCoro::Task<void> ClaudeModelService::_fetchLatestModels() {
  QPointer<ClaudeModelService> self(this);
  try {
    QList<ClaudeModel> remote;
    // Without an initialised remote config service, remote stays empty and the fallback list is
    // used and cached.
    if (_remoteModelConfigService && _remoteModelConfigService->isInitialized())
      remote = _remoteModelConfigService->getClaudeModelsFromRemote();
    _models = remote.isEmpty() ? fallbackModels() : std::move(remote);
    Json array = Json::array();
    for (const ClaudeModel &m : _models) array.push_back(m.toJson());
    // The fallback list is cached too, which resets the expiry time just as a remote list would.
    co_await CatalogueCache::write(_clock, kCacheName, kLastUpdateKey, std::move(array));
  } catch (...) {
    // If the write failed after _models was set, the new list stays; only an empty list is
    // refilled.
    if (self && _models.isEmpty()) _models = fallbackModels();
  }
}

// Orders the models to try: the selection, the first recommended model not yet listed, every
// stable model, then the fallback list, each id once.
QList<ClaudeModel> ClaudeModelService::fallbackHierarchy() const {
  QList<ClaudeModel> order;
  auto add = [&order](const ClaudeModel &m) {
    for (const ClaudeModel &present : order)
      if (present.id == m.id) return false;
    order << m;
    return true;
  };
  if (_selectedModel) add(*_selectedModel);
  // add returns false for a duplicate, so the loop looks past a recommended model that is already
  // the selection.
  for (const ClaudeModel &m : _models)
    if (m.isRecommended && add(m)) break;
  for (const ClaudeModel &m : _models)
    if (m.category == QLatin1String("stable")) add(m);
  // The fallback models come last, so the result is never empty.
  for (const ClaudeModel &m : fallbackModels()) add(m);
  return order;
}

} // namespace orvel
