#pragma once
#include "core/errors.h"

namespace orvel {

// The platform store could not be read or changed (unreachable, locked,
// refused). Its message never carries a stored value.
class KeychainException : public AppException {
public:
  using AppException::AppException;
  // cause: why, in the system's own words ("No space left on device").
  KeychainException(QString message, QString cause) : AppException(std::move(message)), _cause(std::move(cause)) {}
  QString typeName() const override { return QStringLiteral("KeychainException"); }
  // Why, in the system's words, without the files or keys involved; the
  // message when none was given.
  const QString &cause() const { return _cause.isEmpty() ? message() : _cause; }

private:
  QString _cause;
};

// What is stored under a key is damaged or gone for good (a sealed file that
// is missing or fails its check, its data key lost): reading it again gives
// the same, so a reader need not retry.
class DamagedValueException : public KeychainException {
public:
  using KeychainException::KeychainException;
};

} // namespace orvel
