#pragma once
// The sixteen selectable models. The order is the enumeration's index order
// and is relied on wherever a type is mapped by position.
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace orvel {

enum class AIServiceType {
  chatGPT,
  gemini,
  claude,
  perplexity,
  falSora2,
  falVeo3,
  falSeedance,
  falNanoBanana,
  falWan26,
  falKling3,
  falHailuo02Ttv,
  falHailuo02Itv,
  falHailuo02ProTtv,
  falHailuo02ProItv,
  gptImage1,
  gptImage1Mini,
};

inline constexpr int kAIServiceTypeCount = 16;

// Every type in index order.
const QList<AIServiceType> &allAIServiceTypes();

// The value's name ("falSora2").
QString aiServiceTypeName(AIServiceType type);
// The stored form ("AIServiceType.falSora2").
QString aiServiceTypeToText(AIServiceType type);
// Exact match with one of the sixteen stored forms; anything else is chatGPT.
AIServiceType aiServiceTypeFromText(QStringView text);
// The type whose stored form the text is exactly; none for any other text.
std::optional<AIServiceType> aiServiceTypeNamedBy(QStringView text);

} // namespace orvel
