#pragma once
// A file that failed validation, thrown by the validating wrapper:
// "FalValidationException: <message> (path: <path>)".
#include "core/errors.h"

namespace orvel {

class FalValidationException : public AppException {
public:
  FalValidationException(const QString &message, QString path)
      : AppException(message + QStringLiteral(" (path: ") + path + QStringLiteral(")")), _path(std::move(path)) {}
  QString typeName() const override { return QStringLiteral("FalValidationException"); }
  const QString &path() const { return _path; }

private:
  QString _path;
};

} // namespace orvel
