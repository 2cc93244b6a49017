#pragma once
// Outcome of a performance span, as the ingest names them.
#include <QString>

namespace orvel {

enum class SpanStatus {
  Ok,
  Cancelled,
  Unknown,
  InvalidArgument,
  DeadlineExceeded,
  NotFound,
  AlreadyExists,
  PermissionDenied,
  ResourceExhausted,
  FailedPrecondition,
  Aborted,
  OutOfRange,
  Unimplemented,
  InternalError,
  Unavailable,
  DataLoss,
  Unauthenticated,
};

QString spanStatusText(SpanStatus status);

} // namespace orvel
