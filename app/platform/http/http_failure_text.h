#pragma once
// The pieces of the client's failure texts that every exchange shares.
#include <QString>
#include <QUrl>

#include <chrono>

namespace orvel {

// "30s", or "1500ms" where the limit is not whole seconds.
QString httpDurationText(std::chrono::milliseconds duration);
// What the connection and idle limits fail with.
QString httpConnectLimitText(std::chrono::milliseconds limit);
QString httpIdleLimitText(std::chrono::milliseconds limit);
// The URL as failures name it: no user info, query or fragment (they may
// carry keys).
QString httpSafeUrlText(const QUrl &url);
// "<message> (<URL>)"
QString httpFailureText(const QString &message, const QUrl &url);

} // namespace orvel
