#pragma once
// How the drawer names each model type: a fixed label and a symbol, not read
// from the model record.
#include "models/ai_service_type.h"

#include <QString>

namespace orvel {

QString serviceTypeLabel(AIServiceType type);
// A symbol of the system font standing for the type's icon.
QString serviceTypeSymbol(AIServiceType type);

} // namespace orvel
