/*
 * Holds a failed callable function's code and optional JSON details. The base message puts the
 * code in brackets before the text, and code() and details() return the two parts.
 */
#pragma once
// A failed callable function:
// "FirebaseFunctionsException: [firebase_functions/<code>] <message>".
#include "core/errors.h"
#include "core/json.h"

namespace orvel {

class FirebaseFunctionsException : public AppException {
public:
  // Example: code "not-found" with message "No such item" gives "[firebase_functions/not-found] No
  // such item". Details default to null JSON.
  FirebaseFunctionsException(QString code, const QString &message, Json details = nullptr)
      : AppException(QStringLiteral("[firebase_functions/%1] %2").arg(code, message)), _code(std::move(code)),
        _details(std::move(details)) {}
  QString typeName() const override { return QStringLiteral("FirebaseFunctionsException"); }
  // "invalid-argument", "unauthenticated", "deadline-exceeded", "internal"...
  const QString &code() const { return _code; }
  const Json &details() const { return _details; }

private:
  QString _code;
  Json _details;
};

} // namespace orvel
