#pragma once
// A stored record holds a value of the wrong kind under one of its keys:
// "TypeError: <message>". Readers of nested records catch it and drop the
// nested record.
#include "core/errors.h"

namespace orvel {

class RecordTypeError : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("TypeError"); }
};

} // namespace orvel
