#include "accessibility_probe.h"

#include <QAccessible>
#include <QQuickItem>

#include <algorithm>

namespace {

bool usable(const QString &name) {
  return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

void walk(QQuickItem *item, QStringList &out) {
  if (!item || !item->isVisible() || !item->isEnabled())
    return;
  if (item->activeFocusOnTab()) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    const QString name = iface ? iface->text(QAccessible::Name) : QString();
    const QAccessible::Role role = iface ? iface->role() : QAccessible::NoRole;
    if (!iface || !usable(name) || role == QAccessible::NoRole || role == QAccessible::Client)
      out << QStringLiteral("%1 (%2): \"%3\" role %4")
                 .arg(item->objectName(), QString::fromLatin1(item->metaObject()->className()), name)
                 .arg(int(role));
  }
  for (QQuickItem *child : item->childItems())
    walk(child, out);
}

} // namespace

AccessibilityProbe::AccessibilityProbe(QObject *parent) : QObject(parent) {
  // As when a screen reader is running: controls then give the bridge
  // their names (the offscreen platform has no bridge that would say so).
  QAccessible::setActive(true);
}

QString AccessibilityProbe::name(QQuickItem *item) const {
  QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return iface ? iface->text(QAccessible::Name) : QString();
}

int AccessibilityProbe::role(QQuickItem *item) const {
  QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return iface ? int(iface->role()) : -1;
}

QStringList AccessibilityProbe::unnamedControls(QQuickItem *root) const {
  // Controls made since the last call learn that a reader listens.
  QAccessible::setActive(true);
  QStringList out;
  walk(root, out);
  return out;
}
