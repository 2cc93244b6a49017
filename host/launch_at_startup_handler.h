#pragma once
// Answers App's "launch_at_startup" channel from the autostart entry:
//   "launchAtStartupIsEnabled"  -> bool
//   "launchAtStartupSetEnabled" {"setEnabledValue": bool} -> nil
// A state that cannot be read or changed is answered with kErrorCode and
// the reason, never as success, so App can turn its switch back. Arguments
// of another shape change nothing and are answered nil.
#include "xdg_autostart.h"

#include "platform/channels/method_channel.h"

namespace orvel {

class LaunchAtStartupHandler {
public:
  static inline const QString kChannel = QStringLiteral("launch_at_startup");
  static inline const QString kErrorCode = QStringLiteral("launch_at_startup_failed");

  // The messenger must outlive the handler.
  LaunchAtStartupHandler(BinaryMessenger &messenger, XdgAutostart autostart);

private:
  void handle(const MethodCall &call, const MethodResult &result) const;

  XdgAutostart _autostart;
  MethodChannel _channel;
};

} // namespace orvel
