/*
 * Builds the feedback e-mail's body text and the percent-encoded "mailto" URL that carries it.
 */
#include "views/home/feedback_mailto.h"

namespace orvel {

QString feedbackBody(const QString &text, const std::optional<QString> &linkedEmail, bool isEmailVerified) {
  QString body = text.trimmed();
  // "-- " followed by a line break is the usual signature separator that mail programs recognise.
  if (linkedEmail && !linkedEmail->isEmpty() && isEmailVerified) body += QStringLiteral("\n\n-- \nUser: ") + *linkedEmail;
  return body;
}

QUrl feedbackMailto(const QString &supportAddress, const QString &body) {
  // "@" is left out of the encoding so the address keeps its usual form.
  QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(supportAddress, "@");
  encoded += "?subject=" + QUrl::toPercentEncoding(QStringLiteral("App Feedback"));
  encoded += "&body=" + QUrl::toPercentEncoding(body);
  // StrictMode makes QUrl treat a malformed encoding as an error instead of repairing it.
  return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

} // namespace orvel
