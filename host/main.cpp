// Orvel_AI: opens the main window and hands it to libApp.so.
//
// Every way out (closing the window, Ctrl+Q, SIGTERM, SIGINT, SIGHUP, the
// session manager's commit request) goes through one QuitCoordinator, which
// asks App to save and quits when App answers or 2.5 s have passed.
//
// Only one instance runs per D-Bus session and per store (SingleInstance): a
// later launch brings the running window to the front and exits with 0.
//
// --smoke: quit once the event loop has run, with 0 only when App was loaded
// and set the window's root view (used by the tests).
#include "app_library.h"
#include "host_paths.h"
#include "item_dump.h"
#include "launch_at_startup_handler.h"
#include "main_host_window.h"
#include "quit_coordinator.h"
#include "single_instance.h"
#include "unix_signal_notifier.h"
#include "window_geometry_store.h"
#include "xdg_autostart.h"

#include "core/frame_start.h"
#include "core/timers.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QSessionManager>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// How long a launch waits for a running instance that is still starting (it
// answers once its event loop runs) or quitting (it lets go of the lock once
// App has saved, within the quit coordinator's 2.5 s).
constexpr std::chrono::seconds kInstanceWait{30};

int smokeResult(orvel::MainHostWindow &window, const QString &libraryPath) {
  QQuickItem *root = window.rootObject();
  if (window.status() != QQuickView::Ready || !root) {
    std::fprintf(stderr, "Orvel_AI: smoke test failed: App set no root view\n");
    return 3;
  }
  std::printf("Orvel_AI: smoke ok: window=%s title=\"%s\" root=%s library=%s\n", qPrintable(window.objectName()),
              qPrintable(window.title()), qPrintable(root->objectName()), qPrintable(libraryPath));
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // Before the first window asks for a frame.
  orvel::startFramesWithoutIdleWait();
  QGuiApplication app(argc, argv);
  // Closing the last window is a quit request like the others: the
  // coordinator ends the loop, after App has saved, while the window, its
  // engine and App are all still alive.
  app.setQuitOnLastWindowClosed(false);
  const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));

  // Declared first, so the lock is let go only once App and its window are
  // gone: the next start finds the store written and free.
  orvel::SingleInstance instance(orvel::SingleInstance::forThisUser(), QString::fromLatin1(orvel::kHostAppId));
  switch (instance.acquire(kInstanceWait)) {
  case orvel::SingleInstance::Outcome::Primary: break;
  case orvel::SingleInstance::Outcome::HandedOver:
    std::fprintf(stderr, "Orvel_AI: already running for this user; brought its window to the front\n");
    return 0;
  case orvel::SingleInstance::Outcome::Unavailable:
    std::fprintf(stderr, "Orvel_AI: %s\n", qPrintable(instance.errorString()));
    return 1;
  }

  // Declared before the window, so the window and everything App made in it
  // are gone before the library object.
  orvel::AppLibrary library;
  const QString libraryPath = orvel::AppLibrary::locate();
  if (!library.load(libraryPath)) {
    std::fprintf(stderr, "Orvel_AI: %s\n", qPrintable(library.errorString()));
    return 1;
  }

  orvel::RealTimers timers;
  orvel::MainHostWindow window;
  const QString configHome = orvel::XdgAutostart::userConfigHome();
  const orvel::WindowGeometryStore geometry(orvel::windowGeometryFile(configHome));
  geometry.restore(window);
  const orvel::LaunchAtStartupHandler launchAtStartup(
      window.messenger(), orvel::XdgAutostart(configHome, QString::fromLatin1(orvel::kHostAppId),
                                              QString::fromLatin1(orvel::kHostAppName), QCoreApplication::applicationFilePath()));

  orvel::QuitCoordinator quit(window.messenger(), timers, [&app] { app.exit(0); });
  const auto requestQuit = [&] {
    // A launch from now on waits for this process to end instead.
    instance.stopAccepting();
    if (!quit.isRequested()) {
      geometry.save(window);
      window.closePopups();
      window.hide();
    }
    quit.request();
  };
  window.setQuitHandler(requestQuit);
  instance.setRaiseHandler([&window] {
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.requestActivate();
  });
  const orvel::UnixSignalNotifier signalNotifier({SIGTERM, SIGINT, SIGHUP}, [&](int) { requestQuit(); });
#if QT_CONFIG(sessionmanager)
  // The session manager may end the session as soon as this returns, so
  // the save is waited for here.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager &) {
    requestQuit();
    quit.requestAndWait();
  });
#endif

  const int started = library.entry()(orvel::kAppAbiVersion, window.engine(), &window, &window.appMessenger());
  if (started != 0) {
    std::fprintf(stderr, "Orvel_AI: App did not start (entry function returned %d)\n", started);
    return 1;
  }
  // Opt-in for the start-up benchmark: the monotonic time of the first frame
  // on screen, which the launcher compares with when it started the process.
  if (qEnvironmentVariableIsSet("ORVEL_REPORT_FIRST_FRAME")) {
    auto reported = std::make_shared<std::atomic_bool>(false);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [reported] {
          if (reported->exchange(true)) return;
          timespec now{};
          clock_gettime(CLOCK_MONOTONIC, &now);
          std::fprintf(stderr, "ORVEL_FIRST_FRAME monotonic_ms=%.3f\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6);
        },
        Qt::DirectConnection);
  }
  window.show();
  std::unique_ptr<orvel::ItemDump> itemDump;
  if (orvel::ItemDump::requested()) itemDump = std::make_unique<orvel::ItemDump>(window);

  if (smoke) QTimer::singleShot(0, &window, [&] { app.exit(smokeResult(window, libraryPath)); });
  const int code = app.exec();
  // The window goes before the lock: no request may reach it from here on.
  instance.stopAccepting();
  return code;
}
