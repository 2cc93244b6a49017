/*
 * Acts both as the picker's host and as a QML object. It copies the built-in records into shared
 * pointers and hands itself to a launcher. Each host call edits those copies, counts the call and
 * emits changed. services filters by omitted category names, and updateService swaps in the record
 * with the matching type.
 */
#include "views/picker/picker_preview.h"

#include "views/picker/memory_key_value_store.h"
#include "views/picker/model_picker_launcher.h"

namespace orvel {

PickerPreview::PickerPreview(QObject *parent) : QObject(parent), _store(std::make_shared<MemoryKeyValueStore>()) {
  for (const AIService &record : AIService::getAllServices()) _records << std::make_shared<AIService>(record);
  // Precondition: getAllServices must return at least one record, since first() on an empty list
  // is undefined.
  _current = _records.first();
  _launcher = new ModelPickerLauncher(*this, _store, {}, this);
}

PickerPreview::~PickerPreview() {
  // The launcher's picker may still hand a record to this host as it ends.
  delete _launcher;
}

void PickerPreview::setOmittedCategories(const QStringList &names) {
  if (names == _omitted) return;
  _omitted = names;
  emit changed();
}

void PickerPreview::setImageVariants(int n) {
  // Clamped before comparing, so a value that clamps to the current count changes nothing and
  // emits nothing.
  n = UserSettings::clampImageVariants(n);
  if (n == _settings.imageVariants) return;
  _settings.imageVariants = n;
  // As the application state does at start with the stored settings.
  for (const auto &record : _records)
    if (record->type() == AIServiceType::falNanoBanana && n > 1) record->setKontextNumImages(n);
  emit changed();
}

QString PickerPreview::storedValue(const QString &key) const { return _store->values().value(key); }

// Each call builds a new list over the same shared records, so the picker edits the preview's own
// objects.
QList<std::shared_ptr<AIService>> PickerPreview::services() const {
  QList<std::shared_ptr<AIService>> shown;
  for (const auto &record : _records)
    if (!_omitted.contains(aiServiceCategoryName(record->category()))) shown << record;
  return shown;
}

void PickerPreview::setCurrentService(std::shared_ptr<AIService> service) {
  _current = std::move(service);
  ++_selectCount;
  emit changed();
}

QCoro::Task<void> PickerPreview::updateService(std::shared_ptr<AIService> service) {
  for (auto &record : _records) {
    // The first record of the same type is replaced by the given pointer; a type not in the list
    // is ignored, and updateCount stays unchanged.
    if (record->type() == service->type()) {
      record = std::move(service);
      ++_updateCount;
      emit changed();
      break;
    }
  }
  // Completes at once: nothing here is awaited.
  co_return;
}

QCoro::Task<void> PickerPreview::updateSettings(UserSettings settings) {
  _settings = settings;
  emit changed();
  co_return;
}

} // namespace orvel
