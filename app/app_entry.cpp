// The entry point the host resolves in libApp.so after loading it.
#include "core/timers.h"
#include "platform/channels/app_entry_point.h"
#include "platform/channels/binary_messenger.h"
#include "platform/host_channels/app_lifecycle_handler.h"
#include "shell/app_window.h"
#include "startup/app_services.h"
#include "startup/startup_log.h"

#include <QQmlEngine>
#include <QQuickView>

#include <memory>

namespace {

// The host's messenger; App's channels are set up on it. Owned by the host.
orvel::BinaryMessenger *hostMessenger = nullptr;
// Every wait and clock of App: handed to the composition root, and to the
// quit handler, which outlives the root.
std::unique_ptr<orvel::Timers> appTimers;
// Answers the host's quit request by saving the application state.
std::unique_ptr<orvel::AppLifecycleHandler> lifecycleHandler;

} // namespace

extern "C" Q_DECL_EXPORT int orvel_app_main(quint32 abiVersion, QQmlEngine *engine, QQuickView *view,
                                            orvel::BinaryMessenger *messenger) {
  if (abiVersion != orvel::kAppAbiVersion) {
    qCCritical(lcStartup, "App: the host speaks entry version %u, this library version %u", abiVersion, orvel::kAppAbiVersion);
    return orvel::kAppAbiMismatch;
  }
  if (!engine || !view || !messenger) {
    qCCritical(lcStartup, "App: the host passed no engine, view or messenger");
    return 1;
  }
  hostMessenger = messenger;
  // The window's content over the composition root: the starting page
  // shows at once; the start-up sequence runs after its first frame and
  // puts up onboarding or home (or the error view). Both live as long as the
  // engine, which the view ends after its items and the host before the
  // application object.
  appTimers = std::make_unique<orvel::RealTimers>();
  orvel::AppServices::Config config;
  config.timers = appTimers.get();
  auto *window = new orvel::AppWindow(std::make_unique<orvel::AppServices>(std::move(config)), *engine, engine);
  orvel::AppServices *services = &window->services();
  lifecycleHandler = std::make_unique<orvel::AppLifecycleHandler>(*messenger, services->saveHook(), *appTimers);
  const QString failure = window->show(*view);
  if (!failure.isEmpty()) {
    qCCritical(lcStartup, "App: the root view did not load: %s", qPrintable(failure));
    return 1;
  }
  window->start(*view, messenger);
  return 0;
}
