/*
 * Keeps the user's preferences within their bounds and converts them to and from one JSON object.
 * copyWith applies a Changes value over a copy, and changesSince builds the Changes that turn
 * before into this record, so the two together carry only the differing fields. copyWith and
 * fromJson pass font size and image-variant count through the clamps.
 */
#include "models/user_settings.h"

#include "models/record_reader.h"

#include <algorithm>
#include <cmath>

namespace orvel {

double UserSettings::clampFontSize(double value) {
  // NaN would come back unchanged from std::clamp, since every comparison with it is false, so it
  // falls back to 16.
  if (std::isnan(value)) return 16.0;
  return std::clamp(value, kMinFontSize, kMaxFontSize);
}

int UserSettings::clampImageVariants(qint64 value) {
  // Clamped in 64 bits before the narrowing cast: 5'000'000'000 becomes 4, not a wrapped int.
  return static_cast<int>(std::clamp<qint64>(value, kMinImageVariants, kMaxImageVariants));
}

UserSettings UserSettings::copyWith(const Changes &c) const {
  UserSettings s = *this;
  if (c.isDarkMode) s.isDarkMode = *c.isDarkMode;
  if (c.multipleAnswersMode) s.multipleAnswersMode = *c.multipleAnswersMode;
  if (c.highlightSyntax) s.highlightSyntax = *c.highlightSyntax;
  if (c.showPromptOptions) s.showPromptOptions = *c.showPromptOptions;
  // Values from Changes are clamped again, so a font size outside 8..48 or a variant count outside
  // 1..4 is never stored.
  if (c.fontSize) s.fontSize = clampFontSize(*c.fontSize);
  if (c.imageVariants) s.imageVariants = clampImageVariants(*c.imageVariants);
  if (c.linkedEmail) s.linkedEmail = *c.linkedEmail;
  if (c.isEmailVerified) s.isEmailVerified = *c.isEmailVerified;
  return s;
}

UserSettings::Changes UserSettings::changesSince(const UserSettings &before) const {
  Changes c;
  if (isDarkMode != before.isDarkMode) c.isDarkMode = isDarkMode;
  if (multipleAnswersMode != before.multipleAnswersMode) c.multipleAnswersMode = multipleAnswersMode;
  if (highlightSyntax != before.highlightSyntax) c.highlightSyntax = highlightSyntax;
  if (showPromptOptions != before.showPromptOptions) c.showPromptOptions = showPromptOptions;
  if (fontSize != before.fontSize) c.fontSize = fontSize;
  if (imageVariants != before.imageVariants) c.imageVariants = imageVariants;
  // emplace keeps the outer optional set even when the address is none.
  if (linkedEmail != before.linkedEmail) c.linkedEmail.emplace(linkedEmail); // none clears it
  if (isEmailVerified != before.isEmailVerified) c.isEmailVerified = isEmailVerified;
  return c;
}

Json UserSettings::toJson() const {
  Json json = Json::object();
  json["isDarkMode"] = isDarkMode;
  json["multipleAnswersMode"] = multipleAnswersMode;
  json["highlightSyntax"] = highlightSyntax;
  json["showPromptOptions"] = showPromptOptions;
  json["fontSize"] = static_cast<double>(fontSize);
  json["imageVariants"] = imageVariants;
  // An absent address is written as null.
  json["linkedEmail"] = linkedEmail ? orvel::toJson(*linkedEmail) : Json(nullptr);
  json["isEmailVerified"] = isEmailVerified;
  return json;
}

UserSettings UserSettings::fromJson(const Json &input) {
  const Json &json = record::requireObject(input, "UserSettings");
  UserSettings s;
  // Each field starts from a fresh UserSettings, so a missing or null key keeps that default.
  s.isDarkMode = record::boolean(json, "isDarkMode").value_or(s.isDarkMode);
  s.multipleAnswersMode = record::boolean(json, "multipleAnswersMode").value_or(s.multipleAnswersMode);
  s.highlightSyntax = record::boolean(json, "highlightSyntax").value_or(s.highlightSyntax);
  s.showPromptOptions = record::boolean(json, "showPromptOptions").value_or(s.showPromptOptions);
  if (auto size = record::number(json, "fontSize")) s.fontSize = clampFontSize(*size);
  // A fractional count is truncated by the reader, then clamped to 1..4.
  if (auto variants = record::truncatedInteger(json, "imageVariants")) s.imageVariants = clampImageVariants(*variants);
  s.linkedEmail = record::text(json, "linkedEmail");
  // This flag falls back to a literal false, which matches its default.
  s.isEmailVerified = record::boolean(json, "isEmailVerified").value_or(false);
  return s;
}

} // namespace orvel
