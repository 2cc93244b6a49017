// The entry point the host resolves in libApp.so after loading it.
#include "platform/channels/app_entry_point.h"
#include "platform/channels/binary_messenger.h"
#include "platform/host_channels/app_lifecycle_handler.h"
#include "startup/app_services.h"

#include "views/qml_module.h"
#include "views/starting_page_model.h"

#include <QQmlEngine>
#include <QQuickView>
#include <QVariantMap>

#include <memory>

namespace {

// The host's messenger; App's channels are set up on it. Owned by the host.
orvel::BinaryMessenger *hostMessenger = nullptr;
// Answers the host's quit request by saving the application state.
std::unique_ptr<orvel::AppLifecycleHandler> lifecycleHandler;

} // namespace

extern "C" Q_DECL_EXPORT int orvel_app_main(quint32 abiVersion, QQmlEngine *engine, QQuickView *view,
                                            orvel::BinaryMessenger *messenger) {
  if (abiVersion != orvel::kAppAbiVersion) {
    qCritical("App: the host speaks entry version %u, this library version %u", abiVersion,
              orvel::kAppAbiVersion);
    return orvel::kAppAbiMismatch;
  }
  if (!engine || !view || !messenger) {
    qCritical("App: the host passed no engine, view or messenger");
    return 1;
  }
  hostMessenger = messenger;
  // The composition root lives as long as the engine, which the host ends
  // before the application object.
  auto *services = new orvel::AppServices(orvel::AppServices::Config(), engine);
  lifecycleHandler = std::make_unique<orvel::AppLifecycleHandler>(*messenger, services->saveHook());
  services->startAppState();

  orvel::registerQmlModule(*engine);
  // Shown until the start-up sequence puts up the first screen; it lives
  // as long as the view.
  auto *startingPage = new orvel::StartingPageModel(view);
  const QString failure = orvel::setRootPage(*view, QStringLiteral("StartingPage.qml"),
                                             {{QStringLiteral("model"), QVariant::fromValue(startingPage)}});
  if (!failure.isEmpty()) {
    qCritical("App: the starting page did not load: %s", qPrintable(failure));
    return 1;
  }
  return 0;
}
