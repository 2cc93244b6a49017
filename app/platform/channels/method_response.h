#pragma once
// The answer to a method call as the caller sees it: a value, an error with
// code, message and details, or "not implemented" (no handler took the call).
#include "platform/channels/method_value.h"

#include <QString>

namespace orvel {

struct MethodResponse {
  enum class Kind { Success, Error, NotImplemented };

  Kind kind = Kind::NotImplemented;
  MethodValue value;
  QString errorCode;
  QString errorMessage;
  MethodValue errorDetails;

  static MethodResponse success(MethodValue value);
  static MethodResponse error(QString code, QString message, MethodValue details = {});
  static MethodResponse notImplemented();

  bool isSuccess() const { return kind == Kind::Success; }
  bool isError() const { return kind == Kind::Error; }
  bool isNotImplemented() const { return kind == Kind::NotImplemented; }

  friend bool operator==(const MethodResponse &, const MethodResponse &) = default;
};

} // namespace orvel
