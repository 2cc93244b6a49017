// QtQuickTest harness for the pages of the module "Orvel".
#include "views/qml_module.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

class ModuleSetup : public QObject {
  Q_OBJECT

public slots:
  void qmlEngineAvailable(QQmlEngine *engine) { orvel::registerQmlModule(*engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(orvel_ui, ModuleSetup)

#include "qml_test_main.moc"
