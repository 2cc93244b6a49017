// bare_window: the reference of the start-up benchmark, a Qt Quick Controls
// Material window loaded the way an application loads its first page. With
// ORVEL_REPORT_FIRST_FRAME set it prints the monotonic time of its first
// frame, as Orvel_AI does.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>
#include <ctime>

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QQmlApplicationEngine engine;
  const bool report = qEnvironmentVariableIsSet("ORVEL_REPORT_FIRST_FRAME");
  static std::atomic_bool reported{false};
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &app, [report](QObject *object, const QUrl &) {
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
      std::fprintf(stderr, "bare_window: the window did not load\n");
      QCoreApplication::exit(1);
      return;
    }
    if (!report) return;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
          if (reported.exchange(true)) return;
          timespec now{};
          clock_gettime(CLOCK_MONOTONIC, &now);
          std::fprintf(stderr, "ORVEL_FIRST_FRAME monotonic_ms=%.3f\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6);
        },
        Qt::DirectConnection);
  });
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/BareWindow/BareWindow.qml")));
  return app.exec();
}
