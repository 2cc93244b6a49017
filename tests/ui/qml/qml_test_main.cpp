// QtQuickTest harness for the pages of the module "Orvel".
#include "accessibility_probe.h"
#include "media_fixture_object.h"
#include "views/media/media_access.h"
#include "views/qml_module.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

class ModuleSetup : public QObject {
  Q_OBJECT

public slots:
  void qmlEngineAvailable(QQmlEngine *engine) {
    orvel::registerQmlModule(*engine);
    // Media views in the tests see the fixture's folders and one media host.
    static MediaFixtureObject *fixture = new MediaFixtureObject(qApp);
    orvel::installMediaAccess(*engine, orvel::MediaAccessGuard(fixture->documents(), {QStringLiteral("media.test")}));
    static const bool registered = [] {
      qmlRegisterSingletonInstance("OrvelTest", 1, 0, "MediaFixture", fixture);
      qmlRegisterSingletonInstance("OrvelTest", 1, 0, "Accessibility", new AccessibilityProbe(qApp));
      return true;
    }();
    Q_UNUSED(registered);
  }
};

QUICK_TEST_MAIN_WITH_SETUP(orvel_ui, ModuleSetup)

#include "qml_test_main.moc"
