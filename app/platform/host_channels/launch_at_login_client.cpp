/*
 * Implements launch at login over one shared method channel. readState asks the host for a bool;
 * changeState reads first and sets the state only when it differs. failureOf turns each unusable
 * answer into a LaunchAtLoginException.
 */
#include "platform/host_channels/launch_at_login_client.h"

#include "platform/host_channels/channel_call.h"
#include "platform/host_channels/launch_at_login_exception.h"

namespace orvel {

namespace {

// Not implemented is checked first, then error answers, which give the code plus the message when
// it is nonempty. Any other answer reaching here is reported as not being a bool.
LaunchAtLoginException failureOf(const QString &method, const MethodResponse &response) {
  if (response.isNotImplemented()) return LaunchAtLoginException(QStringLiteral("%1: the host does not answer it").arg(method));
  if (response.isError()) {
    QString text = QStringLiteral("%1 failed: %2").arg(method, response.errorCode);
    if (!response.errorMessage.isEmpty()) text += QStringLiteral(": ") + response.errorMessage;
    return LaunchAtLoginException(text);
  }
  return LaunchAtLoginException(QStringLiteral("%1: the host's answer is no bool").arg(method));
}

QCoro::Task<bool> readState(std::shared_ptr<MethodChannel> channel) {
  const QString method = QStringLiteral("launchAtStartupIsEnabled");
  const MethodResponse response = co_await callMethod(channel, method);
  // A success whose value is not a bool gives null here, so it fails the same way an error answer
  // does.
  const bool *enabled = response.isSuccess() ? response.value.get<bool>() : nullptr;
  if (!enabled) throw failureOf(method, response);
  const bool value = *enabled;
  co_return value;
}

QCoro::Task<void> changeState(std::shared_ptr<MethodChannel> channel, bool wanted) {
  // If the host already reports the wanted state, nothing is sent. A failing read fails the change
  // too.
  if (co_await readState(channel) == wanted) co_return;
  const QString method = QStringLiteral("launchAtStartupSetEnabled");
  const MethodResponse response = co_await callMethod(channel, method, MethodMap{{QStringLiteral("setEnabledValue"), wanted}});
  if (!response.isSuccess()) throw failureOf(method, response);
}

} // namespace

LaunchAtLoginClient::LaunchAtLoginClient(BinaryMessenger &messenger)
    : _channel(std::make_shared<MethodChannel>(messenger, kChannel)) {}

QCoro::Task<bool> LaunchAtLoginClient::isEnabled() { return readState(_channel); }

QCoro::Task<void> LaunchAtLoginClient::enable() { return changeState(_channel, true); }

QCoro::Task<void> LaunchAtLoginClient::disable() { return changeState(_channel, false); }

} // namespace orvel
