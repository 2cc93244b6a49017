// orvel_screenshot [--dark] [--size WxH] [--qml FILE] [--delay MS] OUT.png
//
// Opens the host's main window, starts the real libApp.so in it as Orvel_AI
// does, and saves what the window shows once it has rendered. --dark turns
// the theme's dark mode on; --delay waits longer before the grab (the real
// state loads in seconds on a first start); --qml FILE replaces the root with FILE (which may
// import Orvel and build a page with its own models). Needs a real display
// (the screenshot script beside this file brings one).
#include "app_library.h"
#include "main_host_window.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

int fail(const QString &message) {
  std::fprintf(stderr, "orvel_screenshot: %s\n", qPrintable(message));
  return 1;
}

// Runs a small QML snippet in the window's engine, where App registered Orvel.
QString runQml(QQmlEngine &engine, const QByteArray &source) {
  QQmlComponent component(&engine);
  component.setData(source, QUrl());
  std::unique_ptr<QObject> object(component.create());
  return object ? QString() : component.errorString();
}

} // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark mode on."));
  const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                                QStringLiteral("1200x800"));
  const QCommandLineOption qml(QStringLiteral("qml"), QStringLiteral("QML file to show instead."), QStringLiteral("file"));
  const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Milliseconds to wait after the first frames."),
                                 QStringLiteral("ms"), QStringLiteral("400"));
  parser.addOptions({dark, size, qml, delay});
  parser.addPositionalArgument(QStringLiteral("out"), QStringLiteral("PNG file to write."));
  parser.process(app);
  if (parser.positionalArguments().size() != 1) return fail(QStringLiteral("name one output file"));
  const QString out = parser.positionalArguments().first();
  const QStringList wh = parser.value(size).split(QLatin1Char('x'));
  if (wh.size() != 2 || wh[0].toInt() <= 0 || wh[1].toInt() <= 0) return fail(QStringLiteral("--size takes WIDTHxHEIGHT"));

  if (qEnvironmentVariableIsEmpty("ORVEL_APP_LIBRARY")) qputenv("ORVEL_APP_LIBRARY", ORVEL_APP_LIBRARY_FILE);
  orvel::AppLibrary library;
  if (!library.load(orvel::AppLibrary::locate())) return fail(library.errorString());

  orvel::MainHostWindow window;
  if (library.entry()(orvel::kAppAbiVersion, window.engine(), &window, &window.appMessenger()) != 0)
    return fail(QStringLiteral("App did not start"));
  if (parser.isSet(qml)) {
    const QUrl url = QUrl::fromLocalFile(parser.value(qml));
    auto *component = new QQmlComponent(window.engine(), url, &window);
    auto *item = qobject_cast<QQuickItem *>(component->create());
    if (!item) return fail(component->errorString());
    window.setContent(url, component, item);
  }
  if (parser.isSet(dark)) {
    const QString error = runQml(*window.engine(), "import QtQml\nimport Orvel\n"
                                                   "QtObject { Component.onCompleted: Theme.darkMode = true }");
    if (!error.isEmpty()) return fail(error);
  }
  window.resize(wh[0].toInt(), wh[1].toInt());
  window.show();

  // A few frames, then a moment for anything that settles after them.
  int frames = 0;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
    if (++frames != 3) return;
    QTimer::singleShot(parser.value(delay).toInt(), &window, [&] {
      const QImage image = window.grabWindow();
      if (image.isNull() || !image.save(out, "PNG")) {
        app.exit(fail(QStringLiteral("could not grab the window or write %1").arg(out)));
        return;
      }
      std::printf("orvel_screenshot: wrote %s (%dx%d)\n", qPrintable(out), image.width(), image.height());
      app.exit(0);
    });
  });
  QTimer::singleShot(30000 + parser.value(delay).toInt(), &window,
                     [&] { app.exit(fail(QStringLiteral("the window never rendered"))); });
  return app.exec();
}
