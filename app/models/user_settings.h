#pragma once
// The user's preferences, stored whole as one JSON record.
#include "core/json.h"

#include <QString>

#include <optional>

namespace orvel {

struct UserSettings {
  static constexpr double kMinFontSize = 8.0;
  static constexpr double kMaxFontSize = 48.0;
  static constexpr int kMinImageVariants = 1;
  static constexpr int kMaxImageVariants = 4;

  bool isDarkMode = false;
  bool multipleAnswersMode = false;
  bool highlightSyntax = true;
  bool showPromptOptions = true;
  double fontSize = 16.0;
  int imageVariants = 1;
  std::optional<QString> linkedEmail;
  bool isEmailVerified = false;

  // What copyWith changes; a field left unset keeps its value. linkedEmail
  // set to an empty optional clears the address.
  struct Changes {
    std::optional<bool> isDarkMode;
    std::optional<bool> multipleAnswersMode;
    std::optional<bool> highlightSyntax;
    std::optional<bool> showPromptOptions;
    std::optional<double> fontSize;
    std::optional<int> imageVariants;
    std::optional<std::optional<QString>> linkedEmail;
    std::optional<bool> isEmailVerified;
  };

  UserSettings copyWith(const Changes &changes) const;
  // The fields in which this record differs from before: put over another
  // record with copyWith, they carry these changes and nothing else.
  Changes changesSince(const UserSettings &before) const;

  Json toJson() const;
  // Missing or null keys take their defaults; a wrong kind throws
  // RecordTypeError.
  static UserSettings fromJson(const Json &json);

  static double clampFontSize(double value);
  static int clampImageVariants(qint64 value);

  friend bool operator==(const UserSettings &, const UserSettings &) = default;
};

} // namespace orvel
