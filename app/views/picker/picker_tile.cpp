/*
 * A tile wraps one shared model record. Its getters read the record's video options and map them
 * to list indices. Each choose or set call checks its input, writes the record, emits changed and
 * hands the record to the picker through handOn. The value lists and the label lists share
 * positions, so the index the view picks selects both. The open flag lives on the tile only, and
 * select passes the record to the picker.
 */
#include "views/picker/picker_tile.h"

#include "views/picker/model_picker.h"
#include "views/picker/model_picker_texts.h"

#include <QQmlEngine>

namespace orvel {

PickerTile::PickerTile(ModelPicker *picker, std::shared_ptr<AIService> record)
    : QObject(picker), _picker(picker), _record(std::move(record)) {
  // The picker owns it; QML reading it (even through tile()) never frees it.
  QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
  // Picker changes, such as a new image-variant count, reach variantLinePrefix and the tile's
  // other notified properties this way.
  connect(picker, &ModelPicker::changed, this, &PickerTile::changed);
}

const QStringList &PickerTile::resolutionValues() {
  // Function-local static: built once on first call and shared by every tile; its order must match
  // resolutionLabels.
  static const QStringList values{QStringLiteral("720p"), QStringLiteral("1080p")};
  return values;
}

const QStringList &PickerTile::aspectRatioValues() {
  static const QStringList values{QStringLiteral("16:9"), QStringLiteral("9:16"), QStringLiteral("1:1")};
  return values;
}

bool PickerTile::allowsAudio(AIServiceType type) {
  return type == AIServiceType::falVeo3 || type == AIServiceType::falKling3 || type == AIServiceType::falSeedance;
}

bool PickerTile::showsVariantLineFor(AIServiceType type) {
  return type == AIServiceType::gptImage1 || type == AIServiceType::gptImage1Mini || type == AIServiceType::falNanoBanana;
}

// A video record of type falSora2 gives "videoGeneration_falSora2", the key that tile() looks up.
QString PickerTile::tileKey() const {
  return aiServiceCategoryName(_record->category()) + QLatin1Char('_') + aiServiceTypeName(_record->type());
}

// Empty when the name is empty.
QString PickerTile::initial() const { return _record->name().left(1); }

QString PickerTile::subtitle() const { return picker_texts::subtitle(_record->type()); }

void PickerTile::setExpanded(bool expanded) {
  if (expanded == _expanded) return;
  _expanded = expanded;
  emit changed();
}

QStringList PickerTile::durationLabels() const { return picker_texts::durationLabels(_record->getValidDurationOptions()); }

int PickerTile::durationIndex() const {
  // Uses the stored duration, or the record's effective one when none is stored; if that value is
  // not among the valid options, the index is -1.
  return int(_record->getValidDurationOptions().indexOf(_record->videoDuration().value_or(_record->getEffectiveVideoDuration())));
}

QStringList PickerTile::resolutionLabels() const { return {QStringLiteral("720p (HD)"), QStringLiteral("1080p (Full HD)")}; }

int PickerTile::resolutionIndex() const {
  // An unset resolution counts as the first value, 720p, giving index 0; a stored value outside
  // the list gives -1.
  return int(resolutionValues().indexOf(_record->videoResolution().value_or(resolutionValues().first())));
}

QStringList PickerTile::aspectRatioLabels() const {
  return {QStringLiteral("16:9 (Landscape)"), QStringLiteral("9:16 (Portrait)"), QStringLiteral("1:1 (Square)")};
}

int PickerTile::aspectRatioIndex() const {
  return int(aspectRatioValues().indexOf(_record->videoAspectRatio().value_or(aspectRatioValues().first())));
}

// Reads the picker's count on each call: 3 variants gives "3 images per edit · ".
QString PickerTile::variantLinePrefix() const { return picker_texts::variantLinePrefix(_picker->imageVariants()); }

void PickerTile::chooseDuration(int index) {
  const QList<int> options = _record->getValidDurationOptions();
  // The options are read again here, so the index is checked against the record's current list.
  if (index < 0 || index >= options.size()) return;
  _record->setVideoDuration(options[index]);
  // The record is edited in place, so the host's own object already holds the new value when
  // handOn passes it back to be stored.
  emit changed();
  _picker->handOn(_record);
}

void PickerTile::chooseResolution(int index) {
  if (index < 0 || index >= resolutionValues().size()) return;
  _record->setVideoResolution(resolutionValues()[index]);
  emit changed();
  _picker->handOn(_record);
}

void PickerTile::chooseAspectRatio(int index) {
  if (index < 0 || index >= aspectRatioValues().size()) return;
  _record->setVideoAspectRatio(aspectRatioValues()[index]);
  emit changed();
  _picker->handOn(_record);
}

void PickerTile::setAudio(bool on) {
  // Types without the audio switch are ignored, so no audio flag is ever written for them.
  if (!showsAudio()) return;
  _record->setVideoAudio(on);
  emit changed();
  _picker->handOn(_record);
}

// Changes nothing on the record; the picker decides what selecting does.
void PickerTile::select() { _picker->select(_record); }

} // namespace orvel
