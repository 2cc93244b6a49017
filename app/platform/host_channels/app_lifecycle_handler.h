#pragma once
// App's answer to the host's "app/lifecycle" channel. "onSystemShutdown"
// runs the save hook and answers nil when it has ended. A save that fails,
// or is still running after kSaveLimit, is logged as "main: macOS shutdown
// save failed: <error>"; a late save is not abandoned: the answer waits for
// it, so the host keeps the process (up to its own limit) while it writes.
// Any other method is answered nil and saves nothing.
#include "platform/channels/method_channel.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace orvel {

class Timers;

class AppLifecycleHandler {
public:
  using SaveHook = std::function<QCoro::Task<void>()>;

  static inline const QString kChannel = QStringLiteral("app/lifecycle");
  static constexpr std::chrono::milliseconds kSaveLimit{1000};

  // The messenger and timers (the save's limit) must outlive the handler;
  // save may be empty (nothing to save yet).
  AppLifecycleHandler(BinaryMessenger &messenger, SaveHook save, Timers &timers);

private:
  std::shared_ptr<const SaveHook> _save;
  MethodChannel _channel;
};

} // namespace orvel
