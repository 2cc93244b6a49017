/*
 * Saves and restores a window's geometry in an INI file through QSettings, under "window/" keys.
 * restore() applies each value only when it parses and passes its check. The size must lie within
 * the bounds, and the top strip of the saved position must meet an attached screen. save() always
 * writes the maximised flag, but writes the position and size only in the normal state. Restoring
 * after a maximised run therefore reuses the last normal geometry.
 */
#include "window_geometry_store.h"

#include "host_log.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace orvel {

namespace {

// Used as the smallest side allowed and also as the width of the grip strip tested in
// onSomeScreen().
constexpr int kMinimumSide = 200;
constexpr int kMaximumSide = 16384;

// Example: a saved top-left of (5000, 10) with one 1920x1080 screen gives a strip from x 5000 to
// 5199, which meets no screen, so the position is dropped.
bool onSomeScreen(const QPoint &topLeft) {
  // The top strip of the window, where it is grabbed to move it, must be
  // reachable.
  const QRect grip(topLeft, QSize(kMinimumSide, 40));
  for (const QScreen *screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(grip)) return true;
  }
  return false;
}

} // namespace

WindowGeometryStore::WindowGeometryStore(QString filePath) : _filePath(std::move(filePath)) {}

void WindowGeometryStore::restore(QWindow &window) const {
  const QSettings settings(_filePath, QSettings::IniFormat);
  bool widthOk = false;
  bool heightOk = false;
  const int width = settings.value(QStringLiteral("window/width")).toInt(&widthOk);
  const int height = settings.value(QStringLiteral("window/height")).toInt(&heightOk);
  // A missing key makes toInt fail, and a width of 150 is under the minimum; either way the size
  // is not applied and the default stays.
  if (widthOk && heightOk && width >= kMinimumSide && height >= kMinimumSide && width <= kMaximumSide && height <= kMaximumSide)
    window.resize(width, height);

  bool xOk = false;
  bool yOk = false;
  const int x = settings.value(QStringLiteral("window/x")).toInt(&xOk);
  const int y = settings.value(QStringLiteral("window/y")).toInt(&yOk);
  // A frame position includes the decorations, matching what save() stores from framePosition().
  if (xOk && yOk && onSomeScreen(QPoint(x, y))) window.setFramePosition(QPoint(x, y));

  // Maximising comes last, after the normal size and position are set, so leaving the maximised
  // state returns to the restored geometry.
  if (settings.value(QStringLiteral("window/maximized")).toBool()) window.setWindowStates(Qt::WindowMaximized);
}

void WindowGeometryStore::save(const QWindow &window) const {
  QSettings settings(_filePath, QSettings::IniFormat);
  const bool maximized = window.windowStates().testFlag(Qt::WindowMaximized);
  settings.setValue(QStringLiteral("window/maximized"), maximized);
  // Minimised, maximised and full-screen states do not store geometry, so the previous normal
  // values in the file are kept.
  if (!maximized && !window.windowStates().testFlag(Qt::WindowMinimized) &&
      !window.windowStates().testFlag(Qt::WindowFullScreen)) {
    const QPoint position = window.framePosition();
    settings.setValue(QStringLiteral("window/x"), position.x());
    settings.setValue(QStringLiteral("window/y"), position.y());
    settings.setValue(QStringLiteral("window/width"), window.width());
    settings.setValue(QStringLiteral("window/height"), window.height());
  }
  // sync() writes now, so status() reports a failure to write here instead of later.
  settings.sync();
  if (settings.status() != QSettings::NoError)
    qCWarning(lcHost, "Orvel_AI: could not save the window geometry to %s", qPrintable(_filePath));
}

} // namespace orvel
