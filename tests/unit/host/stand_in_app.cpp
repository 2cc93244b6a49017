// A stand-in for libApp.so in the host's process tests (loaded through
// ORVEL_APP_LIBRARY): a plain root item and App's own "app/lifecycle"
// handler, whose save takes 300 ms and then writes "saved" to the file
// ORVEL_STAND_IN_MARKER. With ORVEL_STAND_IN_SILENT=1 quit requests are
// never answered. Once the window has rendered it prints
//   stand-in: ready window=<X window id> geometry=<x>,<y>,<width>x<height>
// and on a quit request "stand-in: quit requested". While it runs, the file
// ORVEL_STAND_IN_ALIVE exists; a stand-in that finds it at its start (another
// one runs) prints "stand-in: another App is running".
#include "platform/channels/app_entry_point.h"
#include "platform/channels/method_channel.h"
#include "platform/host_channels/app_lifecycle_handler.h"

#include "core/timers.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<orvel::Timers> timers;
std::unique_ptr<orvel::AppLifecycleHandler> lifecycle;
std::unique_ptr<orvel::MethodChannel> silentChannel;
std::vector<orvel::MethodResult> unanswered;

void sayQuitRequested() {
  std::printf("stand-in: quit requested\n");
  std::fflush(stdout);
}

QCoro::Task<void> slowSave() {
  sayQuitRequested();
  co_await orvel::sleepFor(std::chrono::milliseconds(300));
  QFile marker(qEnvironmentVariable("ORVEL_STAND_IN_MARKER"));
  if (marker.open(QIODevice::WriteOnly)) marker.write("saved");
}

} // namespace

extern "C" Q_DECL_EXPORT int orvel_app_main(quint32 abiVersion, QQmlEngine *engine, QQuickView *view,
                                            orvel::BinaryMessenger *messenger) {
  if (abiVersion != orvel::kAppAbiVersion) return orvel::kAppAbiMismatch;
  const QString alive = qEnvironmentVariable("ORVEL_STAND_IN_ALIVE");
  if (!alive.isEmpty()) {
    if (QFile::exists(alive)) {
      std::printf("stand-in: another App is running\n");
      std::fflush(stdout);
    }
    QFile file(alive);
    if (!file.open(QIODevice::WriteOnly)) std::printf("stand-in: cannot write %s\n", qPrintable(alive));
    // The host tears the engine down before it lets go of anything else.
    QObject::connect(engine, &QObject::destroyed, [alive] { QFile::remove(alive); });
  }

  auto *component = new QQmlComponent(engine, view);
  component->setData("import QtQuick\nRectangle { objectName: \"standIn\"; color: \"white\" }", QUrl());
  auto *item = qobject_cast<QQuickItem *>(component->create());
  if (!item) return 1;
  view->setContent(QUrl(), component, item);

  if (qEnvironmentVariable("ORVEL_STAND_IN_SILENT") == QLatin1String("1")) {
    silentChannel = std::make_unique<orvel::MethodChannel>(*messenger, QStringLiteral("app/lifecycle"));
    silentChannel->setMethodCallHandler([](const orvel::MethodCall &, orvel::MethodResult result) {
      sayQuitRequested();
      unanswered.push_back(result);
    });
  } else {
    timers = std::make_unique<orvel::RealTimers>();
    lifecycle = std::make_unique<orvel::AppLifecycleHandler>(*messenger, slowSave, *timers);
  }

  auto reported = std::make_shared<bool>(false);
  QObject::connect(view, &QQuickWindow::frameSwapped, view, [view, reported] {
    if (*reported) return;
    *reported = true;
    const QPoint position = view->framePosition();
    std::printf("stand-in: ready window=%llu geometry=%d,%d,%dx%d\n", static_cast<unsigned long long>(view->winId()),
                position.x(), position.y(), view->width(), view->height());
    std::fflush(stdout);
  });
  return 0;
}
