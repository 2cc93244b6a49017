#pragma once
// One call on a method channel: the method's name and its arguments.
#include "platform/channels/method_value.h"

#include <QString>

namespace orvel {

struct MethodCall {
  QString method;
  MethodValue arguments;

  friend bool operator==(const MethodCall &, const MethodCall &) = default;
};

} // namespace orvel
