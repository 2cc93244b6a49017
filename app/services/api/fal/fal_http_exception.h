#pragma once
// A failed fal request: "FalHttpException: <message>[ (HTTP <status>)][ [retryable]]".
#include "core/errors.h"

#include <optional>

namespace orvel {

class FalHttpException : public AppException {
public:
  FalHttpException(QString message, std::optional<int> statusCode, bool isRetryable);

  QString typeName() const override { return QStringLiteral("FalHttpException"); }
  // The text for the user, without the status and retryable marks.
  const QString &falMessage() const { return _falMessage; }
  const std::optional<int> &statusCode() const { return _statusCode; }
  // True when the failure persisted through every attempt: the caller may try later.
  bool isRetryable() const { return _isRetryable; }

private:
  static QString _decorated(const QString &message, const std::optional<int> &statusCode, bool isRetryable);

  QString _falMessage;
  std::optional<int> _statusCode;
  bool _isRetryable;
};

} // namespace orvel
