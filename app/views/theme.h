#pragma once
// The application's colour theme as QML sees it: the singleton "Theme" of the
// module Orvel. The root page binds Material.theme to darkMode; every control
// below it inherits the theme from there.
//
// The engine makes the one instance on first use and owns it (it dies with
// the engine). C++ that drives the theme (the settings, through the
// application state) gets it once from the composition root with
// Theme::of(engine) and holds it in a QPointer.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace orvel {

class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY changed)

public:
  explicit Theme(QObject *parent = nullptr);

  // The engine's factory of the singleton.
  static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
  // The engine's instance, made on first use; null before the module is
  // registered (registerQmlModule).
  static Theme *of(QQmlEngine &engine);

  bool darkMode() const { return _darkMode; }
  void setDarkMode(bool dark);

signals:
  void changed();

private:
  bool _darkMode = false;
};

} // namespace orvel
