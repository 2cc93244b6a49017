#pragma once
// A failed Remote Config fetch: "RemoteConfigException: <what>"; an HTTP
// failure carries its status in parentheses.
#include "core/errors.h"

namespace orvel {

class RemoteConfigException : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("RemoteConfigException"); }
};

} // namespace orvel
