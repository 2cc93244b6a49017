#include "views/media/file_dialog_theme.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace orvel {
namespace {

// Material's values for Light/Dark and Blue (its enums).
constexpr int kMaterialLight = 0;
constexpr int kMaterialDark = 1;
constexpr int kMaterialBlue = 5;

void themePopup(QObject *popup, QQmlContext *context, bool dark) {
  QQmlProperty(popup, QStringLiteral("Material.theme"), context).write(dark ? kMaterialDark : kMaterialLight);
  QQmlProperty(popup, QStringLiteral("Material.primary"), context).write(kMaterialBlue);
  QQmlProperty(popup, QStringLiteral("Material.accent"), context).write(kMaterialBlue);
}

} // namespace

int FileDialogTheme::apply(QQuickItem *host, bool dark) {
  if (!host || !host->window()) return 0;
  QQmlContext *context = qmlContext(host);
  if (!context) return 0;
  int themed = 0;
  // The overlay is the content item's child; each open popup's item is the
  // overlay's child and the popup itself that item's QObject parent.
  for (QQuickItem *layer : host->window()->contentItem()->childItems()) {
    if (!layer->inherits("QQuickOverlay")) continue;
    for (QQuickItem *popupItem : layer->childItems()) {
      QObject *popup = popupItem->parent();
      if (!popup || !popup->inherits("QQuickFileDialogImpl")) continue;
      themePopup(popup, context, dark);
      ++themed;
    }
  }
  return themed;
}

} // namespace orvel
