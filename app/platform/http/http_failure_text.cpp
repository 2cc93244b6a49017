#include "platform/http/http_failure_text.h"

namespace orvel {

QString httpDurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return QString::number(duration.count() / 1000) + QStringLiteral("s");
  return QString::number(duration.count()) + QStringLiteral("ms");
}

QString httpConnectLimitText(std::chrono::milliseconds limit) {
  return QStringLiteral("Connection timed out after ") + httpDurationText(limit);
}

QString httpIdleLimitText(std::chrono::milliseconds limit) {
  return QStringLiteral("Connection idle for ") + httpDurationText(limit) + QStringLiteral(", closed");
}

QString httpSafeUrlText(const QUrl &url) {
  return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString httpFailureText(const QString &message, const QUrl &url) {
  return message + QStringLiteral(" (") + httpSafeUrlText(url) + QStringLiteral(")");
}

} // namespace orvel
