#include "services/api/fal/fal_http_exception.h"

namespace orvel {

// The status and retryable marks belong to the text form that later layers
// read; falMessage() keeps the bare text.
FalHttpException::FalHttpException(QString message, std::optional<int> statusCode, bool isRetryable)
    : AppException(_decorated(message, statusCode, isRetryable)), _falMessage(message), _statusCode(statusCode),
      _isRetryable(isRetryable) {}

QString FalHttpException::_decorated(const QString &message, const std::optional<int> &statusCode, bool isRetryable) {
  QString text = message;
  if (statusCode) text += QStringLiteral(" (HTTP ") + QString::number(*statusCode) + QStringLiteral(")");
  if (isRetryable) text += QStringLiteral(" [retryable]");
  return text;
}

} // namespace orvel
