#include "views/media/file_dialog_setup.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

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

// The dialog's popup: the QObject parent of the items it declares.
QObject *dialogOf(QQuickItem *item) {
  for (QObject *o = item->parent(); o; o = o->parent())
    if (o->inherits("QQuickFileDialogImpl")) return o;
  return nullptr;
}

void collect(QQuickItem *item, QSet<QObject *> &dialogs) {
  if (QObject *dialog = dialogOf(item)) {
    dialogs.insert(dialog);
    return;
  }
  for (QQuickItem *child : item->childItems()) collect(child, dialogs);
}

} // namespace

int FileDialogSetup::apply(QQuickItem *host, bool dark) {
  if (!host || !host->window()) return 0;
  QQmlContext *context = qmlContext(host);
  if (!context) return 0;
  // Open popups show in the overlay, a child of the window's content item.
  QSet<QObject *> dialogs;
  for (QQuickItem *layer : host->window()->contentItem()->childItems())
    if (layer->inherits("QQuickOverlay")) collect(layer, dialogs);
  for (QObject *dialog : dialogs) {
    themePopup(dialog, context, dark);
    QMetaObject::invokeMethod(dialog, "forceActiveFocus", Q_ARG(Qt::FocusReason, Qt::PopupFocusReason));
  }
  return int(dialogs.size());
}

} // namespace orvel
