/*
 * Converts between AIServiceType and its text forms. Conversion is by position: the enumerator
 * value indexes a name array and a list of stored forms built from it, and parsing returns the
 * index of the matching stored form.
 */
#include "models/ai_service_type.h"

#include <array>

namespace orvel {

namespace {

// Position i must name the enumerator with value i, since both conversions index by the cast
// value.
constexpr std::array<const char *, kAIServiceTypeCount> kNames = {
    "chatGPT",       "gemini",        "claude",    "perplexity",     "falSora2",       "falVeo3",           "falSeedance",
    "falNanoBanana", "falWan26",      "falKling3", "falHailuo02Ttv", "falHailuo02Itv", "falHailuo02ProTtv", "falHailuo02ProItv",
    "gptImage1",     "gptImage1Mini",
};

// Built once on first use; each stored form is "AIServiceType." followed by the bare name.
const QStringList &storedForms() {
  static const QStringList forms = [] {
    QStringList list;
    for (const char *name : kNames) list << QStringLiteral("AIServiceType.") + QLatin1String(name);
    return list;
  }();
  return forms;
}

} // namespace

const QList<AIServiceType> &allAIServiceTypes() {
  static const QList<AIServiceType> types = [] {
    QList<AIServiceType> list;
    for (int i = 0; i < kAIServiceTypeCount; ++i) list << static_cast<AIServiceType>(i);
    return list;
  }();
  return types;
}

QString aiServiceTypeName(AIServiceType type) { return QLatin1String(kNames[static_cast<std::size_t>(type)]); }

QString aiServiceTypeToText(AIServiceType type) { return storedForms().at(static_cast<qsizetype>(type)); }

// Linear, exact and case-sensitive match. A bare "falSora2" or "AIServiceType.FalSora2" matches
// nothing.
std::optional<AIServiceType> aiServiceTypeNamedBy(QStringView text) {
  const auto &forms = storedForms();
  for (qsizetype i = 0; i < forms.size(); ++i)
    if (forms.at(i) == text) return static_cast<AIServiceType>(i);
  return std::nullopt;
}

AIServiceType aiServiceTypeFromText(QStringView text) { return aiServiceTypeNamedBy(text).value_or(AIServiceType::chatGPT); }

} // namespace orvel
