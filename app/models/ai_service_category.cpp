/*
 * Gives each category its bare enumerator name and its stored form, which is that name prefixed
 * with "AIServiceCategory.".
 */
#include "models/ai_service_category.h"

namespace orvel {

QString aiServiceCategoryName(AIServiceCategory category) {
  switch (category) {
  case AIServiceCategory::textGeneration: return QStringLiteral("textGeneration");
  case AIServiceCategory::imageGeneration: return QStringLiteral("imageGeneration");
  case AIServiceCategory::videoGeneration: return QStringLiteral("videoGeneration");
  }
  // Reached only for a value outside the three enumerators, and yields empty text.
  return {};
}

QString aiServiceCategoryToText(AIServiceCategory category) {
  return QStringLiteral("AIServiceCategory.") + aiServiceCategoryName(category);
}

} // namespace orvel
