#include "platform/host_channels/app_lifecycle_handler.h"

#include "core/errors.h"
#include "core/task_timeout.h"

#include <QDebug>

namespace orvel {

namespace {

QCoro::Task<void> saveThenAnswer(std::shared_ptr<const AppLifecycleHandler::SaveHook> save, MethodResult result) {
  try {
    if (*save)
      // A late save still finishes its write: nothing to stop, only the
      // answer to the host is bounded.
      co_await withTimeout((*save)(), AppLifecycleHandler::kSaveLimit,
                           QStringLiteral("the save did not finish within 1 second"), CancelSource());
  } catch (...) {
    qWarning().noquote() << QStringLiteral("main: macOS shutdown save failed: ") +
                                errorText(std::current_exception());
  }
  result.success();
}

} // namespace

AppLifecycleHandler::AppLifecycleHandler(BinaryMessenger &messenger, SaveHook save)
    : _save(std::make_shared<const SaveHook>(std::move(save))), _channel(messenger, kChannel) {
  _channel.setMethodCallHandler([save = _save](const MethodCall &call, MethodResult result) {
    if (call.method == QLatin1String("onSystemShutdown"))
      saveThenAnswer(save, result);
    else
      result.success();
  });
}

} // namespace orvel
