#pragma once
#include "core/errors.h"

namespace orvel {

// The platform store could not be read or changed (unreachable, locked,
// refused). Its message never carries a stored value.
class KeychainException : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("KeychainException"); }
};

// What is stored under a key is damaged or gone for good (a sealed file that
// is missing or fails its check, its data key lost): reading it again gives
// the same, so a reader need not retry.
class DamagedValueException : public KeychainException {
public:
  using KeychainException::KeychainException;
};

} // namespace orvel
