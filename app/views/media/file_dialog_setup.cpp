#include "views/media/file_dialog_setup.h"

#include <QColor>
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

// The frame, list and path bar of the dialog draw in its palette, the
// controls in it (buttons, filter, name field) in the Material style they
// find above them, which is the window's (the dialog's items do not reach
// the popup itself): both follow the theme. Colours of Material's light and
// dark dialogs.
void themeMaterial(QObject *object, QQmlContext *context, bool dark) {
  QQmlProperty(object, QStringLiteral("Material.theme"), context).write(dark ? kMaterialDark : kMaterialLight);
  QQmlProperty(object, QStringLiteral("Material.primary"), context).write(kMaterialBlue);
  QQmlProperty(object, QStringLiteral("Material.accent"), context).write(kMaterialBlue);
}

void themePopup(QObject *popup, QQmlContext *context, bool dark) {
  themeMaterial(popup, context, dark);
  QObject *palette = popup->property("palette").value<QObject *>();
  if (!palette) return;
  const QColor text = dark ? QColor(0xffffff) : QColor(0x212121);
  const QList<std::pair<const char *, QColor>> roles = {
      {"window", dark ? QColor(0x424242) : QColor(0xffffff)},
      {"light", dark ? QColor(0x424242) : QColor(0xffffff)},
      {"midlight", dark ? QColor(0x4a4a4a) : QColor(0xeeeeee)},
      {"base", dark ? QColor(0x424242) : QColor(0xffffff)},
      // The path bar's border and separators.
      {"button", dark ? QColor(0x757575) : QColor(0xbdbdbd)},
      {"dark", dark ? QColor(0x616161) : QColor(0xbdbdbd)},
      {"highlight", dark ? QColor(0x90caf9) : QColor(0x2196f3)},
      {"text", text},
      {"windowText", text},
      {"buttonText", text},
      // A chosen row is tinted with the highlight, not filled: its text
      // stays the text colour.
      {"highlightedText", text},
      {"placeholderText", dark ? QColor(0x9e9e9e) : QColor(0x757575)},
  };
  for (const auto &[role, colour] : roles) palette->setProperty(role, colour);
  // The path bar's frame is a plain rectangle, white unless told.
  for (QQuickItem *bar : popup->findChildren<QQuickItem *>())
    if (bar->inherits("QQuickFolderBreadcrumbBar"))
      if (auto *background = bar->property("background").value<QQuickItem *>())
        background->setProperty("color", dark ? QColor(0x383838) : QColor(0xffffff));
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
  if (!dialogs.isEmpty()) themeMaterial(host->window(), context, dark);
  for (QObject *dialog : dialogs) {
    themePopup(dialog, context, dark);
    QMetaObject::invokeMethod(dialog, "forceActiveFocus", Q_ARG(Qt::FocusReason, Qt::PopupFocusReason));
  }
  return int(dialogs.size());
}

} // namespace orvel
