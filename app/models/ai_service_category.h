#pragma once
// How the models are grouped in the picker.
#include <QString>

namespace orvel {

enum class AIServiceCategory { textGeneration, imageGeneration, videoGeneration };

QString aiServiceCategoryName(AIServiceCategory category);   // "textGeneration"
QString aiServiceCategoryToText(AIServiceCategory category); // "AIServiceCategory.textGeneration"

} // namespace orvel
