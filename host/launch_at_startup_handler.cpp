/*
 * Passes the two launch_at_startup calls to the XdgAutostart it owns and answers each one through
 * the call's MethodResult.
 */
#include "launch_at_startup_handler.h"

namespace orvel {

LaunchAtStartupHandler::LaunchAtStartupHandler(BinaryMessenger &messenger, XdgAutostart autostart)
    : _autostart(std::move(autostart)), _channel(messenger, kChannel) {
  _channel.setMethodCallHandler([this](const MethodCall &call, MethodResult result) { handle(call, result); });
}

void LaunchAtStartupHandler::handle(const MethodCall &call, const MethodResult &result) const {
  if (call.method == QLatin1String("launchAtStartupIsEnabled")) {
    const XdgAutostart::State state = _autostart.read();
    // A non-empty error from read() takes precedence over the enabled flag, so a failed read is
    // never reported as false.
    if (!state.error.isEmpty()) result.error(kErrorCode, state.error);
    else result.success(state.enabled);
    return;
  }
  if (call.method == QLatin1String("launchAtStartupSetEnabled")) {
    const MethodValue *value = call.arguments.find(u"setEnabledValue");
    const bool *enabled = value ? value->get<bool>() : nullptr;
    // A missing key, or a value that is not a bool, is answered with success and changes nothing.
    if (!enabled) {
      result.success();
      return;
    }
    // An empty string from setEnabled means success; any other string is the reason for the
    // failure.
    const QString failure = _autostart.setEnabled(*enabled);
    if (!failure.isEmpty()) result.error(kErrorCode, failure);
    else result.success();
    return;
  }
  // Any other method name on this channel.
  result.notImplemented();
}

} // namespace orvel
