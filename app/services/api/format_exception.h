#pragma once
#include "core/errors.h"

namespace orvel {

// A body that is not the text it claims to be (invalid UTF-8 in a stream):
// "FormatException: <message>".
class FormatException : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("FormatException"); }
};

} // namespace orvel
