/*
 * Builds the client's failure messages: a duration shown as whole seconds or as milliseconds, and
 * a message followed by the request's URL with user info, query and fragment removed.
 */
#include "platform/http/http_failure_text.h"

namespace orvel {

namespace {
QString durationText(std::chrono::milliseconds duration) {
  // Whole seconds only when nothing is left over: 30000 ms gives "30s", while 1500 ms has a
  // remainder and falls through to "1500ms".
  if (duration.count() % 1000 == 0) return QString::number(duration.count() / 1000) + QStringLiteral("s");
  return QString::number(duration.count()) + QStringLiteral("ms");
}
} // namespace

QString httpConnectLimitText(std::chrono::milliseconds limit) {
  return QStringLiteral("Connection timed out after ") + durationText(limit);
}

QString httpIdleLimitText(std::chrono::milliseconds limit) {
  return QStringLiteral("Connection idle for ") + durationText(limit) + QStringLiteral(", closed");
}

QString httpFailureText(const QString &message, const QUrl &url) {
  return message + QStringLiteral(" (") + url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment) +
         QStringLiteral(")");
}

} // namespace orvel
