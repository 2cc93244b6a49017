/*
 * Gives each span status the snake_case name the ingest expects, one name for each enumerator.
 */
#include "platform/crash/span_status.h"

namespace orvel {

QString spanStatusText(SpanStatus status) {
  switch (status) {
  case SpanStatus::Ok: return QStringLiteral("ok");
  case SpanStatus::Cancelled: return QStringLiteral("cancelled");
  case SpanStatus::Unknown: return QStringLiteral("unknown");
  case SpanStatus::InvalidArgument: return QStringLiteral("invalid_argument");
  case SpanStatus::DeadlineExceeded: return QStringLiteral("deadline_exceeded");
  case SpanStatus::NotFound: return QStringLiteral("not_found");
  case SpanStatus::AlreadyExists: return QStringLiteral("already_exists");
  case SpanStatus::PermissionDenied: return QStringLiteral("permission_denied");
  case SpanStatus::ResourceExhausted: return QStringLiteral("resource_exhausted");
  case SpanStatus::FailedPrecondition: return QStringLiteral("failed_precondition");
  case SpanStatus::Aborted: return QStringLiteral("aborted");
  case SpanStatus::OutOfRange: return QStringLiteral("out_of_range");
  case SpanStatus::Unimplemented: return QStringLiteral("unimplemented");
  case SpanStatus::InternalError: return QStringLiteral("internal_error");
  case SpanStatus::Unavailable: return QStringLiteral("unavailable");
  case SpanStatus::DataLoss: return QStringLiteral("data_loss");
  case SpanStatus::Unauthenticated: return QStringLiteral("unauthenticated");
  }
  // A value outside the enumerators, such as one cast from an int, reports as unknown rather than
  // as an empty string.
  return QStringLiteral("unknown");
}

} // namespace orvel
