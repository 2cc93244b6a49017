/*
 * A section object that stores only its category and its lists. It asks the picker for its open
 * flag and asks the picker to toggle it, so the flag is kept in one place for every section.
 */
#include "views/picker/picker_category.h"

#include "views/picker/model_picker.h"
#include "views/picker/model_picker_texts.h"

#include <QQmlEngine>

namespace orvel {

PickerCategory::PickerCategory(ModelPicker *picker, AIServiceCategory category, QList<QObject *> tiles, QList<QObject *> tiers)
    : QObject(picker), _picker(picker), _category(category), _tiles(std::move(tiles)), _tiers(std::move(tiers)) {
  // The picker owns it; QML reading it (even through tile()) never frees it.
  QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
  // Relays the picker's changed signal, so QML re-reads expanded after any toggle.
  connect(picker, &ModelPicker::changed, this, &PickerCategory::changed);
}

QString PickerCategory::label() const { return picker_texts::categoryLabel(_category); }

bool PickerCategory::expanded() const { return _picker->categoryExpanded(_category); }

void PickerCategory::toggle() { _picker->toggleCategory(_category); }

} // namespace orvel
