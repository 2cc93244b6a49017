#pragma once
// Readable error text out of the media service's error answers.
#include "core/json.h"

#include <QByteArray>
#include <QString>

namespace orvel {

// The message in a decoded answer body of any shape ("detail" lists and
// objects, "error", "message"), else "Service error (status <status>)".
// Never fails.
QString extractFalErrorMessage(const Json &body, int status);

// The error text of a failed answer: the extracted message when the body is
// JSON, else the raw body cut to 200 characters and "…".
QString falFailedAnswerText(const QByteArray &body, int status);

} // namespace orvel
