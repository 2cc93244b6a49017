#pragma once
// App's side of launch at login, over the host's "launch_at_startup"
// channel. enable() and disable() read the state first and send
// "launchAtStartupSetEnabled" only when it differs. Every failure of the
// channel (an error answer, no handler, an answer that is not a bool where
// one is due) fails the task with LaunchAtLoginException, so the settings
// screen turns its switch back.
#include "platform/channels/binary_messenger.h"
#include "platform/channels/method_channel.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace orvel {

class LaunchAtLoginClient {
public:
  static inline const QString kChannel = QStringLiteral("launch_at_startup");

  // The messenger (the host's, handed to App) must outlive every call.
  explicit LaunchAtLoginClient(BinaryMessenger &messenger);

  QCoro::Task<bool> isEnabled();
  QCoro::Task<void> enable();
  QCoro::Task<void> disable();

private:
  std::shared_ptr<MethodChannel> _channel;
};

} // namespace orvel
