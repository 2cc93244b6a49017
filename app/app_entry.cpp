// The entry point the host resolves in libApp.so after loading it.
#include "platform/channels/app_entry_point.h"
#include "platform/channels/binary_messenger.h"
#include "startup/app_services.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

namespace {

// The host's messenger; App's channels are set up on it. Owned by the host.
orvel::BinaryMessenger *hostMessenger = nullptr;

// Shown until the start-up sequence puts up the first screen.
constexpr char kStartingPage[] = R"(import QtQuick

Rectangle {
  objectName: "startingPage"
  color: "#ffffff"

  Column {
    anchors.centerIn: parent
    spacing: 12

    Text {
      anchors.horizontalCenter: parent.horizontalCenter
      text: "Orvel AI"
      font.pixelSize: 32
      font.bold: true
      color: "#1f1f1f"
    }
    Text {
      anchors.horizontalCenter: parent.horizontalCenter
      text: "Starting…"
      font.pixelSize: 16
      color: "#5f5f5f"
    }
  }
}
)";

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
  new orvel::AppServices(orvel::AppServices::Config(), engine);

  // Parented to the view: the view reports its status from the component.
  auto *component = new QQmlComponent(engine, view);
  const QUrl url(QStringLiteral("qrc:/orvel/StartingPage.qml"));
  component->setData(QByteArray(kStartingPage), url);
  QObject *root = component->create();
  if (!root) {
    qCritical("App: the starting page did not load: %s", qPrintable(component->errorString()));
    return 1;
  }
  view->setContent(url, component, root);
  return 0;
}
