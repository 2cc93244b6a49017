#pragma once
// A value of the wrong kind where a record was expected: "TypeError: <message>".
#include "core/errors.h"

namespace orvel {

class TypeError : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("TypeError"); }
};

} // namespace orvel
