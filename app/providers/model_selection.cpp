/*
 * Holds the model records, the chosen one and the API service built for it. load() rebuilds one
 * shared record per known service, lays stored per-model options over them, then reads the stored
 * choice, falling back to the first record and retrying the read on a timer when it fails. A
 * selection counter, raised by select(), clear() and dispose(), lets a read that ends late see
 * that a newer choice was made and leave it alone. Every change of the chosen model goes through
 * _replaceApi, and update() changes a record in place and stores its options.
 */
#include "providers/model_selection.h"

#include "core/json.h"
#include "core/timers.h"
#include "providers/providers_log.h"
#include "services/api/api_service_base.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QPointer>

#include <algorithm>

namespace orvel {

namespace keys = storage_keys;

namespace {

QString key(const char *name) { return QString::fromLatin1(name); }

template <class T> std::optional<T> field(const Json &entry, const char *name) {
  const auto it = entry.find(name);
  if (it == entry.end()) return std::nullopt;
  // Each kind must match exactly: a duration stored as 5.5 or "5" reads as not set.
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

} // namespace

ModelSelection::ModelSelection(ServiceFactory createService, Timers *timers, QObject *parent)
    : QObject(parent), _createService(std::move(createService)), _selectionRetry(timersOr(timers)) {}

QCoro::Task<void> ModelSelection::load() {
  QPointer<ModelSelection> self(this);
  // Each load starts from fresh copies of every known service before the stored options are laid
  // over them.
  _records.clear();
  for (const AIService &s : AIService::getAllServices()) _records.push_back(std::make_shared<AIService>(s));

  const ReadResult<Json> options = co_await EnhancedSecureStorage::getJsonChecked(key(keys::kVideoSettings));
  if (!self) co_return;
  // An absent or failed options read leaves every record at its defaults.
  if (options.hasValue()) {
    for (const auto &record : _records) {
      const auto it = options.value->find(aiServiceTypeToText(record->type()).toStdString());
      if (it == options.value->end() || !it->is_object()) continue;
      const Json &entry = *it;
      // Video models take four options and falNanoBanana only its guidance scale; entries of other
      // models are ignored.
      if (record->isVideoService()) {
        record->setVideoDuration(field<int>(entry, "duration"));
        record->setVideoResolution(field<QString>(entry, "resolution"));
        record->setVideoAspectRatio(field<QString>(entry, "aspectRatio"));
        record->setVideoAudio(field<bool>(entry, "videoAudio"));
      } else if (record->type() == AIServiceType::falNanoBanana) {
        const auto scale = entry.find("kontextGuidanceScale");
        if (scale != entry.end() && scale->is_number())
          record->setKontextGuidanceScale(std::clamp(scale->get<double>(), 1.0, 10.0));
      }
    }
  }

  // A retry scheduled by an earlier load is dropped before this read begins.
  _selectionRetry.cancel();
  _selectionRetry.reset();
  // Taken before the await: if select() or clear() runs during the read, the counter moves on and
  // no retry is scheduled below.
  const quint64 selections = ++_selections;
  const ReadResult<QString> selected = co_await EnhancedSecureStorage::getStringChecked(key(keys::kSelectedServiceName));
  if (!self) co_return;
  // Cleared before matching, so a stored name that matches no record falls back to the first
  // record.
  _current = nullptr;
  if (selected.hasValue()) {
    for (const auto &record : _records) {
      if (record->name() == *selected.value) {
        _current = record;
        break;
      }
    }
  }
  // The first record stands in for a failed and an absent read alike.
  if (!_current && !_records.isEmpty()) _current = _records.front();
  if (_current) _replaceApi(_build(_current));
  if (selected.isFailed() && selections == _selections) {
    // The first model stands in; the stored one replaces it once it reads.
    qCWarning(lcProviders).noquote() << "the selected model did not read, read again:" << selected.error;
    // The retry runs _readSelection, which schedules itself again after each further failure.
    _selectionRetry.schedule(this, [this] { QCoro::connect(_readSelection(), this, [] {}); });
  }
}

QCoro::Task<void> ModelSelection::_readSelection() {
  QPointer<ModelSelection> self(this);
  const quint64 selections = _selections;
  const ReadResult<QString> selected = co_await EnhancedSecureStorage::getStringChecked(key(keys::kSelectedServiceName));
  if (!self || selections != _selections) co_return; // chosen (or cleared) since
  if (selected.isFailed()) {
    _selectionRetry.schedule(this, [this] { QCoro::connect(_readSelection(), this, [] {}); });
    co_return;
  }
  // A read that succeeds, with or without a value, ends the retries.
  _selectionRetry.reset();
  if (!selected.hasValue()) co_return;
  for (const auto &record : _records) {
    if (record->name() != *selected.value) continue;
    // Already chosen: nothing is rebuilt and selectionRestored is not emitted.
    if (record == _current) co_return;
    _current = record;
    _replaceApi(_build(_current));
    emit selectionRestored();
    co_return;
  }
}

std::shared_ptr<ApiServiceBase> ModelSelection::_build(const std::shared_ptr<AIService> &model) const {
  // No factory or no model gives no service, as does a factory that throws (logged).
  if (!_createService || !model) return nullptr;
  try {
    return _createService(model);
  } catch (...) {
    qCWarning(lcProviders).noquote() << "no service for" << model->name();
  }
  return nullptr;
}

void ModelSelection::select(std::shared_ptr<AIService> model) {
  // Raised first, so a selection read still running from load() or a retry finds itself stale and
  // keeps this choice.
  ++_selections;
  _selectionRetry.cancel();
  _current = std::move(model);
  _replaceApi(_build(_current));
  // Stored without waiting for the write.
  if (_current) EnhancedSecureStorage::setString(key(keys::kSelectedServiceName), _current->name());
}

void ModelSelection::clear() {
  ++_selections;
  _selectionRetry.cancel();
  _current = nullptr;
  // Nothing is removed from storage, so the stored choice comes back at the next load.
  _replaceApi(nullptr);
}

void ModelSelection::dispose() {
  ++_selections;
  _selectionRetry.cancel();
  // Only the service is disposed; the chosen model and the service pointer stay set.
  if (_currentApi) _currentApi->dispose();
}

void ModelSelection::_replaceApi(std::shared_ptr<ApiServiceBase> service) {
  std::shared_ptr<ApiServiceBase> old = std::move(_currentApi);
  // A send still running on it disposes it when it ends.
  if (old && !(_inUse && _inUse(old))) old->dispose();
  _currentApi = std::move(service);
  // Only fal services report download progress; the callback holds a QPointer so it emits nothing
  // once this object is gone.
  if (!_currentApi || !_currentApi->service().isFalService()) return;
  QPointer<ModelSelection> self(this);
  _currentApi->onDownloadProgress = [self](double fraction) {
    if (self) emit self->downloadProgress(fraction);
  };
}

std::shared_ptr<AIService> ModelSelection::recordOf(AIServiceType type) const {
  for (const auto &record : _records)
    if (record->type() == type) return record;
  return nullptr;
}

std::shared_ptr<AIService> ModelSelection::recordOrFirst(AIServiceType type) const {
  if (std::shared_ptr<AIService> record = recordOf(type)) return record;
  // An unknown type falls back to the first record, or null when there are none.
  return _records.isEmpty() ? nullptr : _records.front();
}

QCoro::Task<bool> ModelSelection::update(AIService service) {
  auto it = std::find_if(_records.begin(), _records.end(), [&](const auto &r) { return r->type() == service.type(); });
  // A service whose type has no record is neither applied nor stored.
  if (it == _records.end()) co_return false;
  // The record is shared with the services built on it: change it in place.
  **it = service;
  // Only video models and falNanoBanana have options stored; any other update changes the record
  // in memory only.
  if (service.isVideoService()) {
    co_await _saveOptions(service.type(), service.videoDuration(), service.videoResolution(), service.videoAspectRatio(),
                          service.videoAudio(), std::nullopt);
  } else if (service.type() == AIServiceType::falNanoBanana) {
    co_await _saveOptions(service.type(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, service.kontextGuidanceScale());
  }
  co_return true;
}

QCoro::Task<void> ModelSelection::_saveOptions(AIServiceType type, std::optional<int> duration, std::optional<QString> resolution,
                                               std::optional<QString> aspectRatio, std::optional<bool> videoAudio,
                                               std::optional<double> kontextGuidanceScale) {
  const QString storeKey = key(keys::kVideoSettings);
  const ReadResult<Json> stored = co_await EnhancedSecureStorage::getJsonChecked(storeKey);
  // Writing after a failed read would drop every other model's options.
  if (stored.isFailed()) {
    qCWarning(lcProviders) << "model options unreadable; the change is not stored";
    co_return;
  }
  // Merged into the stored object: other models' entries keep their values, and an option passed
  // as none keeps its stored value rather than being removed.
  Json record = stored.hasValue() ? *stored.value : Json::object();
  const std::string name = aiServiceTypeToText(type).toStdString();
  // An entry that is no object is replaced by a fresh one.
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
