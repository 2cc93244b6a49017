#pragma once
// A failure of the authentication backend or of the way to it:
// "FirebaseAuthException: [firebase_auth/<code>] <message>".
#include "core/errors.h"

namespace orvel {

class FirebaseAuthException : public AppException {
public:
  FirebaseAuthException(QString code, const QString &message)
      : AppException(QStringLiteral("[firebase_auth/%1] %2").arg(code, message)), _code(std::move(code)) {}
  QString typeName() const override { return QStringLiteral("FirebaseAuthException"); }
  // "network-request-failed", "requires-recent-login", "user-token-expired"...
  const QString &code() const { return _code; }

private:
  QString _code;
};

} // namespace orvel
