#pragma once
// Scrubs secrets and personal data out of error texts before they reach a
// log or a crash report, and maps errors to the fixed sentences the user
// sees. Static, synchronous, never throws.
#include "core/json.h"

#include <QString>

#include <exception>

namespace orvel {

class ErrorSanitizer {
public:
  // Texts longer than this are cut before scrubbing so that one huge error
  // cannot hold the event loop; the cut is marked with kTruncatedMarker.
  static constexpr qsizetype kMaxScrubbedLength = 16 * 1024;
  static constexpr const char *kTruncatedMarker = " [TRUNCATED]";

  static QString sanitizeError(const std::exception_ptr &error) noexcept;
  static QString sanitizeError(const std::exception &error) noexcept;
  static QString sanitizeError(const QString &text) noexcept;

  // A scrubbed copy of an object, keys and their order kept. Values under
  // sensitive keys become "[REDACTED]"; texts are scrubbed; nested objects
  // and lists are visited to any depth. A non-object comes back as it is.
  static Json sanitizeMap(const Json &map) noexcept;

  static QString createUserFriendlyError(const std::exception_ptr &error) noexcept;
  static QString createUserFriendlyError(const std::exception &error) noexcept;
  static QString createUserFriendlyError(const QString &text) noexcept;

  // True when a key, as written, names something that is never reported.
  static bool isSensitiveMapKey(const QString &key);

private:
  static QString _scrub(QString text);
  static Json _sanitizeValue(const Json &value);
  static QString _friendly(const QString &text);
};

} // namespace orvel
