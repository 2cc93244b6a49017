/*
 * Dark-mode state for the Theme singleton, plus a way to read any colour role as it would be in
 * either mode.
 */
#include "views/theme.h"

#include "views/views_log.h"

#include <QMetaProperty>
#include <QQmlEngine>

namespace orvel {

Theme::Theme(QObject *parent) : QObject(parent) {}

Theme *Theme::create(QQmlEngine *, QJSEngine *) { return new Theme; }

Theme *Theme::of(QQmlEngine &engine) {
  const int typeId = qmlTypeId("Orvel", 1, 0, "Theme");
  // A negative id means the module is not registered, so the result is null.
  if (typeId < 0) return nullptr;
  return engine.singletonInstance<Theme *>(typeId);
}

QColor Theme::inMode(const QString &role, bool dark) const {
  const int index = metaObject()->indexOfProperty(role.toUtf8().constData());
  if (index < 0 || metaObject()->property(index).metaType() != QMetaType::fromType<QColor>()) {
    qCWarning(lcViews) << "Theme has no colour role" << role;
    return {};
  }
  // A temporary Theme in the requested mode reuses the getters: inMode("surface", true) gives
  // 0x1F1F1F.
  Theme other;
  other._darkMode = dark;
  return metaObject()->property(index).read(&other).value<QColor>();
}

void Theme::setDarkMode(bool dark) {
  if (dark == _darkMode) return;
  _darkMode = dark;
  emit changed();
}

} // namespace orvel
