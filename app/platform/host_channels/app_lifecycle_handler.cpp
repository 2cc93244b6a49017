#include "platform/host_channels/app_lifecycle_handler.h"
#include "platform/host_channels/host_channels_log.h"

#include "core/errors.h"
#include "core/timers.h"

#include <QDebug>

namespace orvel {

namespace {

void logFailure(const QString &error) {
  qCWarning(lcHostChannels).noquote() << QStringLiteral("main: macOS shutdown save failed: ") + error;
}

QCoro::Task<void> saveThenAnswer(std::shared_ptr<const AppLifecycleHandler::SaveHook> save, Timers &timers, MethodResult result) {
  if (*save) {
    // Past the limit the delay is logged, and the save goes on: cutting it
    // short would lose what it writes, and the host bounds the wait itself.
    auto ended = std::make_shared<bool>(false);
    const Timers::TimerId late = timers.start(AppLifecycleHandler::kSaveLimit, [ended]() {
      if (!*ended) logFailure(TimeoutException(QStringLiteral("the save did not finish within 1 second")).textForm());
    });
    try {
      co_await (*save)();
    } catch (...) {
      logFailure(errorText(std::current_exception()));
    }
    *ended = true;
    timers.cancel(late);
  }
  result.success();
}

} // namespace

AppLifecycleHandler::AppLifecycleHandler(BinaryMessenger &messenger, SaveHook save, Timers &timers)
    : _save(std::make_shared<const SaveHook>(std::move(save))), _channel(messenger, kChannel) {
  _channel.setMethodCallHandler([save = _save, timers = &timers](const MethodCall &call, MethodResult result) {
    if (call.method == QLatin1String("onSystemShutdown")) saveThenAnswer(save, *timers, result);
    else result.success();
  });
}

} // namespace orvel
