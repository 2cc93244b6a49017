/*
 * Backs the model picker sheet. It loads which categories and video tiers are expanded from a
 * key-value store, then builds category, tier and tile children from the host's services. It also
 * edits the image-edit record's strength and image count. start must be called first: it arms a
 * load cap and begins the asynchronous load, and whichever ends first calls _finishLoading, which
 * builds the sections once and emits changed. Toggles change the in-memory flags at once and store
 * them without waiting. dispose, also run by the destructor, stops the timers and saves a pending
 * strength.
 */
#include "views/picker/model_picker.h"

#include "platform/kv/key_value_store.h"
#include "views/picker/model_picker_host.h"
#include "views/picker/model_picker_texts.h"
#include "views/picker/picker_category.h"
#include "views/picker/picker_tier.h"
#include "views/picker/picker_tile.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvel {

namespace {

// This order is the order of the sections and of the flag reads and writes.
constexpr std::array kCategories{AIServiceCategory::textGeneration, AIServiceCategory::imageGeneration,
                                 AIServiceCategory::videoGeneration};
constexpr std::array kTiers{VideoModelTier::flagship, VideoModelTier::bestValue, VideoModelTier::more};

// A failed read gives no value, like a missing key: the flag's default holds.
QCoro::Task<std::optional<bool>> readFlag(std::shared_ptr<KeyValueStore> store, QString key) {
  const ReadResult<QString> read = co_await store->readValue(std::move(key));
  if (!read.hasValue()) co_return std::nullopt;
  // Case-insensitive: "True" reads as true, and any other text reads as false.
  co_return read.value->toLower() == QLatin1String("true");
}

// The write's result is discarded; a failed write is not reported.
QCoro::Task<void> writeFlag(std::shared_ptr<KeyValueStore> store, QString key, bool value) {
  co_await store->writeValue(std::move(key), value ? QStringLiteral("true") : QStringLiteral("false"));
}

// The slider's steps: 1 to 10 by 0.5.
double snapStrength(double value) {
  // NaN or infinity gives 3.5, the same default editStrength uses when there is no record.
  if (!std::isfinite(value)) return 3.5;
  // Rounds to the nearest half, then clamps. For example, 3.74 gives 7.48, which rounds to 7 and
  // halves to 3.5; 0.2 gives 1.0; 12 gives 10.
  return std::clamp(std::round(value * 2.0) / 2.0, 1.0, 10.0);
}

} // namespace

// Store key for a category's expanded flag: the prefix plus the category's name.
QString ModelPicker::categoryKey(AIServiceCategory category) {
  return QLatin1String(kCategoryKeyPrefix) + aiServiceCategoryName(category);
}

QString ModelPicker::tierKey(VideoModelTier tier) { return QLatin1String(kTierKeyPrefix) + videoModelTierName(tier); }

ModelPicker::ModelPicker(ModelPickerHost &host, std::shared_ptr<KeyValueStore> store, ModelPickerOptions options, QObject *parent)
    : QObject(parent), _host(host), _store(std::move(store)), _options(options), _timers(timersOr(_options.timers)) {
  // A string-based connect, so any notifier with a changed() signal works. Without a notifier,
  // host changes are not passed on.
  if (QObject *notifier = _host.changeNotifier()) connect(notifier, SIGNAL(changed()), this, SLOT(_onHostChanged()));
}

ModelPicker::~ModelPicker() { dispose(); }

void ModelPicker::start() {
  if (_disposed) return;
  QPointer<ModelPicker> self(this);
  // If the store is slow, the cap shows the picker with the defaults. A load that finishes later
  // still sets the flags and emits changed, but the sections are not built again.
  _loadCapTimer = _timers.start(_options.loadCap, [self] {
    if (!self) return;
    self->_loadCapTimer.reset();
    if (self->_isLoading && !self->_disposed) self->_finishLoading();
  });
  // Not awaited: the load runs on while start returns.
  _loadCategoryStateInner();
}

QCoro::Task<void> ModelPicker::_loadCategoryStateInner() {
  // Keeps a QPointer and a store copy because the awaits may outlive the picker. After each await,
  // a destroyed or disposed picker ends the load.
  QPointer<ModelPicker> self(this);
  const std::shared_ptr<KeyValueStore> store = _store;
  bool imageEdit = false;
  try {
    const std::optional<bool> hintShown = co_await readFlag(store, QLatin1String(kVideoHintShownKey));
    if (!self || _disposed) co_return;
    // The hint flag shows that saved flags exist; without it, the first-run branch writes the
    // defaults.
    if (hintShown.value_or(false)) {
      for (AIServiceCategory category : kCategories) {
        const std::optional<bool> open = co_await readFlag(store, categoryKey(category));
        if (!self || _disposed) co_return;
        // A missing key opens the category; for tiers, a missing key opens every tier except More.
        _categoryExpanded[category] = open.value_or(true);
      }
      for (VideoModelTier tier : kTiers) {
        const std::optional<bool> open = co_await readFlag(store, tierKey(tier));
        if (!self || _disposed) co_return;
        _tierExpanded[tier] = open.value_or(tier != VideoModelTier::more);
      }
    } else {
      // First run: only the video models are shown open, without the
      // "More" tier.
      for (AIServiceCategory category : kCategories) {
        const bool open = category == AIServiceCategory::videoGeneration;
        _categoryExpanded[category] = open;
        co_await writeFlag(store, categoryKey(category), open);
        if (!self || _disposed) co_return;
      }
      for (VideoModelTier tier : kTiers) {
        const bool open = tier != VideoModelTier::more;
        _tierExpanded[tier] = open;
        co_await writeFlag(store, tierKey(tier), open);
        if (!self || _disposed) co_return;
      }
      // Written last, so an interrupted first run writes the defaults again next time.
      co_await writeFlag(store, QLatin1String(kVideoHintShownKey), true);
      if (!self || _disposed) co_return;
    }
    const std::optional<bool> editOpen = co_await readFlag(store, QLatin1String(kImageEditExpandedKey));
    if (!self || _disposed) co_return;
    imageEdit = editOpen.value_or(false);
  } catch (...) {
    // A store that fails keeps the defaults; the picker shows anyway.
    if (!self || _disposed) co_return;
    // Flags read before the failure stay set; the image-edit flag keeps its previous value.
    _finishLoading();
    co_return;
  }
  // Applied only after every read has succeeded.
  _isImageEditExpanded = imageEdit;
  _finishLoading();
}

void ModelPicker::_finishLoading() {
  // Cancels the cap so it cannot finish loading a second time.
  if (_loadCapTimer) {
    _timers.cancel(*_loadCapTimer);
    _loadCapTimer.reset();
  }
  _isLoading = false;
  _buildSections();
  emit changed();
}

void ModelPicker::_buildSections() {
  // Builds only once: later host changes do not rebuild the tiles.
  if (_built) return;
  _built = true;
  const QList<std::shared_ptr<AIService>> services = _host.services();
  // The first falNanoBanana service becomes the edit record for strength and image count.
  for (const auto &record : services) {
    if (record && record->type() == AIServiceType::falNanoBanana) {
      _editRecord = record;
      break;
    }
  }
  for (AIServiceCategory category : kCategories) {
    QList<QObject *> tiles;
    QList<std::shared_ptr<AIService>> records;
    for (const auto &record : services)
      if (record && record->category() == category) records << record;
    // A category with no services gets no section.
    if (records.isEmpty()) continue;
    QList<QObject *> tiers;
    if (category == AIServiceCategory::videoGeneration) {
      for (VideoModelTier tier : kTiers) {
        QList<QObject *> tierTiles;
        for (const auto &record : records)
          if (record->videoTier() == tier) tierTiles << new PickerTile(this, record);
        if (!tierTiles.isEmpty()) tiers << new PickerTier(this, tier, tierTiles);
      }
    } else {
      for (const auto &record : records) tiles << new PickerTile(this, record);
    }
    // For video, tiles is empty and the tiers hold the tiles; for other categories, tiers is
    // empty.
    _categories << new PickerCategory(this, category, tiles, tiers);
  }
}

void ModelPicker::dispose() {
  // Runs once: the destructor calls it again after an explicit dispose.
  if (_disposed) return;
  _disposed = true;
  if (_loadCapTimer) {
    _timers.cancel(*_loadCapTimer);
    _loadCapTimer.reset();
  }
  // The last release must not be lost when the sheet closes within the
  // save delay: save it now instead of dropping it.
  if (_guidanceSaveTimer) {
    _timers.cancel(*_guidanceSaveTimer);
    _guidanceSaveTimer.reset();
    _saveStrengthNow();
  }
}

double ModelPicker::editStrength() const { return _editRecord ? _editRecord->getEffectiveKontextGuidanceScale() : 3.5; }

// One decimal place, so 7 shows as "7.0".
QString ModelPicker::editStrengthText() const { return QString::number(editStrength(), 'f', 1); }

QStringList ModelPicker::variantLabels() const {
  QStringList labels;
  // The label at index i stands for i+1 images.
  for (int n = 1; n <= 4; ++n) labels << picker_texts::imageCount(n);
  return labels;
}

int ModelPicker::variantsIndex() const {
  // The count is clamped to 1 to 4: 6 gives index 3, and 0 gives index 0.
  return _editRecord ? std::clamp(_editRecord->getEffectiveKontextNumImages(), 1, 4) - 1 : 0;
}

int ModelPicker::imageVariants() const { return _host.settings().imageVariants; }

QString ModelPicker::falAttribution() const { return picker_texts::falAttribution(); }

bool ModelPicker::categoryExpanded(AIServiceCategory category) const {
  const auto it = _categoryExpanded.find(category);
  // An unknown key counts as expanded, so everything reads as open until the load sets it.
  return it == _categoryExpanded.end() || it->second;
}

bool ModelPicker::tierExpanded(VideoModelTier tier) const {
  const auto it = _tierExpanded.find(tier);
  return it == _tierExpanded.end() || it->second;
}

void ModelPicker::toggleCategory(AIServiceCategory category) {
  // Flips the shown state, so a category with no loaded flag, shown open, toggles to closed.
  const bool open = !categoryExpanded(category);
  _categoryExpanded[category] = open;
  emit changed();
  _saveFlag(categoryKey(category), open);
}

void ModelPicker::toggleTier(VideoModelTier tier) {
  const bool open = !tierExpanded(tier);
  _tierExpanded[tier] = open;
  emit changed();
  _saveFlag(tierKey(tier), open);
}

PickerTile *ModelPicker::tile(const QString &tileKey) const {
  // Linear search over all descendant tiles; null when no tile has this key.
  for (PickerTile *t : findChildren<PickerTile *>())
    if (t->tileKey() == tileKey) return t;
  return nullptr;
}

void ModelPicker::toggleImageEdit() {
  _isImageEditExpanded = !_isImageEditExpanded;
  emit changed();
  _saveFlag(QLatin1String(kImageEditExpandedKey), _isImageEditExpanded);
}

void ModelPicker::toggleEditStrengthInfo() {
  _showEditStrengthInfo = !_showEditStrengthInfo;
  emit changed();
}

void ModelPicker::setEditStrength(double value) {
  if (!_editRecord) return;
  // Changes the record in memory only; it is stored on release.
  _editRecord->setKontextGuidanceScale(snapStrength(value));
  emit strengthChanged();
}

// Debounced: each release restarts the save timer, so a burst of releases within the delay stores
// once, with the last value.
void ModelPicker::releaseEditStrength(double value) {
  // After dispose no timer is started, because nothing would be left to flush it.
  if (!_editRecord || _disposed) return;
  setEditStrength(value);
  if (_guidanceSaveTimer) _timers.cancel(*_guidanceSaveTimer);
  QPointer<ModelPicker> self(this);
  _guidanceSaveTimer = _timers.start(_options.strengthSaveDelay, [self] {
    if (!self) return;
    self->_guidanceSaveTimer.reset();
    self->_saveStrengthNow();
  });
}

void ModelPicker::_saveStrengthNow() {
  if (_editRecord) handOn(_editRecord);
}

void ModelPicker::chooseVariants(int index) {
  // Indexes 0 to 3 map to 1 to 4 images.
  if (!_editRecord || index < 0 || index > 3) return;
  _storeVariants(index + 1);
}

QCoro::Task<void> ModelPicker::_storeVariants(int n) {
  // The host outlives the picker: the choice is stored even when the sheet
  // closes while it is being stored.
  ModelPickerHost &host = _host;
  const std::shared_ptr<AIService> record = _editRecord;
  // The record changes and changed is emitted before the writes, so the view shows the choice at
  // once.
  record->setKontextNumImages(n);
  emit changed();
  try {
    co_await host.updateService(record);
    // Read after updateService, so the image count is the only field this code changes.
    UserSettings settings = host.settings();
    settings.imageVariants = n;
    co_await host.updateSettings(settings);
  } catch (...) {
    // Nothing is shown; the record keeps the chosen number.
  }
}

void ModelPicker::scrollToImageEditSettings() {
  if (_disposed) return;
  // Opens the section and saves that it is open before asking the view to scroll to it.
  _isImageEditExpanded = true;
  emit changed();
  _saveFlag(QLatin1String(kImageEditExpandedKey), true);
  emit scrollToImageEditRequested();
}

void ModelPicker::select(const std::shared_ptr<AIService> &record) {
  _host.setCurrentService(record);
  emit closeRequested();
}

void ModelPicker::handOn(const std::shared_ptr<AIService> &record) {
  // Fire and forget: updateService stores and notifies; its result is not
  // the picker's to wait for.
  _host.updateService(record);
}

// Not awaited; a failed write leaves only the in-memory flag changed.
void ModelPicker::_saveFlag(const QString &key, bool value) { writeFlag(_store, key, value); }

void ModelPicker::_onHostChanged() {
  // A host change can alter both the services shown and the edit record's strength.
  emit changed();
  emit strengthChanged();
}

} // namespace orvel
