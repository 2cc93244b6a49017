#pragma once
#include "core/errors.h"

namespace orvel {

// Launch at login could not be read or changed: the host answered an
// error, nothing, or does not serve the channel.
class LaunchAtLoginException : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("LaunchAtLoginException"); }
};

} // namespace orvel
