#include "views/theme.h"

#include <QQmlEngine>

namespace orvel {

Theme::Theme(QObject *parent) : QObject(parent) {}

Theme *Theme::create(QQmlEngine *, QJSEngine *) { return new Theme; }

Theme *Theme::of(QQmlEngine &engine) {
  const int typeId = qmlTypeId("Orvel", 1, 0, "Theme");
  if (typeId < 0)
    return nullptr;
  return engine.singletonInstance<Theme *>(typeId);
}

void Theme::setDarkMode(bool dark) {
  if (dark == _darkMode)
    return;
  _darkMode = dark;
  emit changed();
}

} // namespace orvel
