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

} // namespace orvel
