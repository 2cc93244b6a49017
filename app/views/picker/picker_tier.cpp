#include "views/picker/picker_tier.h"

#include "views/picker/model_picker.h"
#include "views/picker/model_picker_texts.h"

#include <QQmlEngine>

namespace orvel {

PickerTier::PickerTier(ModelPicker *picker, VideoModelTier tier, QList<QObject *> tiles)
    : QObject(picker), _picker(picker), _tier(tier), _tiles(std::move(tiles)) {
  // The picker owns it; QML reading it (even through tile()) never frees it.
  QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
  connect(picker, &ModelPicker::changed, this, &PickerTier::changed);
}

QString PickerTier::label() const { return picker_texts::tierLabel(_tier); }

bool PickerTier::expanded() const { return _picker->tierExpanded(_tier); }

void PickerTier::toggle() { _picker->toggleTier(_tier); }

} // namespace orvel
