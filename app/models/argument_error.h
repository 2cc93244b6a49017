#pragma once
// A value handed in that cannot be used: "Invalid argument(s): <message>".
// Callers that show it to the user read message() (without the prefix).
#include "core/errors.h"

namespace orvel {

class ArgumentError : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("Invalid argument(s)"); }
};

} // namespace orvel
