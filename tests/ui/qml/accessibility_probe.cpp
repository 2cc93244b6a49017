#include "accessibility_probe.h"

#include <QAccessible>
#include <QQuickItem>

#include <algorithm>

namespace {

// What the bridge reads as the name. Qt gives a control its text (a text
// field its placeholder) as the name only once the platform reports a
// listening reader, which the offscreen platform never does; an explicit
// Accessible.name is there in any case.
QString nameOf(QQuickItem *item, QAccessibleInterface *iface) {
  const QString name = iface ? iface->text(QAccessible::Name) : QString();
  if (!name.isEmpty())
    return name;
  if (item->inherits("QQuickAbstractButton"))
    return item->property("text").toString();
  if (item->inherits("QQuickTextField") || item->inherits("QQuickTextArea"))
    return item->property("placeholderText").toString();
  return name;
}

bool usable(const QString &name) {
  return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

void walk(QQuickItem *item, QStringList &out) {
  if (!item || !item->isVisible() || !item->isEnabled())
    return;
  if (item->activeFocusOnTab()) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    const QString name = nameOf(item, iface);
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
  return item ? nameOf(item, QAccessible::queryAccessibleInterface(item)) : QString();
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
