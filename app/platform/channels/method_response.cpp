/*
 * Builds the three kinds of MethodResponse. Each factory sets the kind and only the fields of that
 * kind, and leaves the rest default-constructed.
 */
#include "platform/channels/method_response.h"

#include <utility>

namespace orvel {

MethodResponse MethodResponse::success(MethodValue value) {
  MethodResponse response;
  response.kind = Kind::Success;
  response.value = std::move(value);
  return response;
}

MethodResponse MethodResponse::error(QString code, QString message, MethodValue details) {
  MethodResponse response;
  response.kind = Kind::Error;
  response.errorCode = std::move(code);
  response.errorMessage = std::move(message);
  response.errorDetails = std::move(details);
  return response;
}

// A default MethodResponse already has kind NotImplemented and empty fields, so an empty braced
// value is the answer.
MethodResponse MethodResponse::notImplemented() { return {}; }

} // namespace orvel
