#pragma once
// The application's colour theme as QML sees it: the singleton "Theme" of the
// module Orvel. The root page binds Material.theme to darkMode; every control
// below it inherits the theme from there.
//
// The engine makes the one instance on first use and owns it (it dies with
// the engine). C++ that drives the theme (the settings, through the
// application state) gets it once from the composition root with
// Theme::of(engine) and holds it in a QPointer.
//
// It also holds the one palette of the window: the brand colours, the dim
// behind modal popups and the chat bubbles' colours, each for the theme in
// force. QML reads them from here instead of spelling colours out.
#include <QColor>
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
  Q_PROPERTY(QColor primary READ primary CONSTANT)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QColor error READ error CONSTANT)
  Q_PROPERTY(QColor success READ success CONSTANT)
  Q_PROPERTY(QColor dim READ dim CONSTANT)
  Q_PROPERTY(QColor userBubble READ userBubble NOTIFY changed)
  Q_PROPERTY(QColor aiBubble READ aiBubble NOTIFY changed)
  Q_PROPERTY(QColor userBubbleText READ userBubbleText CONSTANT)
  Q_PROPERTY(QColor aiBubbleText READ aiBubbleText NOTIFY changed)
  Q_PROPERTY(QColor codeBackground READ codeBackground NOTIFY changed)
  Q_PROPERTY(QColor mutedText READ mutedText CONSTANT)
  Q_PROPERTY(QColor focusRing READ focusRing NOTIFY changed)

public:
  explicit Theme(QObject *parent = nullptr);

  // The engine's factory of the singleton.
  static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
  // The engine's instance, made on first use; null before the module is
  // registered (registerQmlModule).
  static Theme *of(QQmlEngine &engine);

  bool darkMode() const { return _darkMode; }
  void setDarkMode(bool dark);

  QColor primary() const { return QColor(0x21, 0x96, 0xF3); }
  QColor accent() const { return primary(); }
  QColor error() const { return QColor(0xF4, 0x43, 0x36); }
  QColor success() const { return QColor(0x4C, 0xAF, 0x50); }
  // Behind every modal popup, in both themes (the dark theme's own dim
  // would lighten the page).
  QColor dim() const { return QColor(0, 0, 0, 0x80); }
  // The primary blue at 90% over the page, opaque so the corner pieces match.
  QColor userBubble() const { return _darkMode ? QColor(0x26, 0x29, 0x57) : QColor(0x37, 0xA0, 0xF4); }
  QColor aiBubble() const { return _darkMode ? QColor(0x27, 0x27, 0x27) : QColor(0xEE, 0xEE, 0xEE); }
  QColor userBubbleText() const { return Qt::white; }
  QColor aiBubbleText() const { return _darkMode ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x42, 0x42, 0x42); }
  QColor codeBackground() const { return _darkMode ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xF5, 0xF5, 0xF5); }
  QColor mutedText() const { return QColor(0x9E, 0x9E, 0x9E); }
  // The keyboard focus, drawn just outside the control: dark blue on the
  // light pages, light blue on the dark ones (both well above 3:1 against
  // the page, also around the filled blue buttons).
  QColor focusRing() const { return _darkMode ? QColor(0x90, 0xCA, 0xF9) : QColor(0x0D, 0x47, 0xA1); }

signals:
  void changed();

private:
  bool _darkMode = false;
};

} // namespace orvel
