#pragma once
// The feedback e-mail: its body and the "mailto" address that opens it in
// the user's mail program.
#include <QString>
#include <QUrl>

#include <optional>

namespace orvel {

// The trimmed text, followed by the user's address when it is linked and
// verified (an unverified address could be anyone's).
QString feedbackBody(const QString &text, const std::optional<QString> &linkedEmail, bool isEmailVerified);

// mailto:<address>?subject=App%20Feedback&body=<body>, every reserved
// character of subject and body percent-encoded, so "&", "=", "#", "+" and
// line breaks in the text reach the mail program as typed.
QUrl feedbackMailto(const QString &supportAddress, const QString &body);

} // namespace orvel
