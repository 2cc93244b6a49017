#pragma once
// The pieces of the client's failure texts that every exchange shares.
#include <QString>
#include <QUrl>

#include <chrono>

namespace orvel {

// What the connection and idle limits fail with ("30s", or "1500ms" where
// the limit is not whole seconds).
QString httpConnectLimitText(std::chrono::milliseconds limit);
QString httpIdleLimitText(std::chrono::milliseconds limit);
// "<message> (<URL>)", the URL without user info, query or fragment (they
// may carry keys).
QString httpFailureText(const QString &message, const QUrl &url);

} // namespace orvel
