// Orvel_AI: opens the main window and hands it to libApp.so.
//
// --smoke: quit once the event loop has run, with 0 only when App was loaded
// and set the window's root view (used by the tests).
#include "app_library.h"
#include "main_host_window.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTimer>

#include <cstdio>

namespace {

int smokeResult(orvel::MainHostWindow &window, const QString &libraryPath) {
  QQuickItem *root = window.rootObject();
  if (window.status() != QQuickView::Ready || !root) {
    std::fprintf(stderr, "Orvel_AI: smoke test failed: App set no root view\n");
    return 3;
  }
  std::printf("Orvel_AI: smoke ok: window=%s title=\"%s\" root=%s library=%s\n",
              qPrintable(window.objectName()), qPrintable(window.title()), qPrintable(root->objectName()),
              qPrintable(libraryPath));
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));

  // Declared before the window, so the window and everything App made in it
  // are gone before the library object.
  orvel::AppLibrary library;
  const QString libraryPath = orvel::AppLibrary::locate();
  if (!library.load(libraryPath)) {
    std::fprintf(stderr, "Orvel_AI: %s\n", qPrintable(library.errorString()));
    return 1;
  }

  orvel::MainHostWindow window;
  const int started = library.entry()(orvel::kAppAbiVersion, window.engine(), &window, &window.appMessenger());
  if (started != 0) {
    std::fprintf(stderr, "Orvel_AI: App did not start (entry function returned %d)\n", started);
    return 1;
  }
  window.show();

  if (smoke)
    QTimer::singleShot(0, &window, [&] { app.exit(smokeResult(window, libraryPath)); });
  return app.exec();
}
