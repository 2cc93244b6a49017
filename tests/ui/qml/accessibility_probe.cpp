#include "accessibility_probe.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace {

// What the bridge reads as the name. Qt gives a control its text (a text
// field its placeholder) as the name only once the platform reports a
// listening reader, which the offscreen platform never does; an explicit
// Accessible.name is there in any case.
QString nameOf(QQuickItem *item, QAccessibleInterface *iface) {
  const QString name = iface ? iface->text(QAccessible::Name) : QString();
  if (!name.isEmpty() || !item) return name;
  if (item->inherits("QQuickAbstractButton")) return item->property("text").toString();
  if (item->inherits("QQuickTextField") || item->inherits("QQuickTextArea")) return item->property("placeholderText").toString();
  // A popup's own item: a dialog is named by its title.
  if (item->inherits("QQuickPopupItem")) return item->parent() ? item->parent()->property("title").toString() : QString();
  if (item->inherits("QQuickPage")) return item->property("title").toString();
  return name;
}

// The roles a reader announces by the node's own name; without one it says
// the role alone ("page tab", "button") or reads out everything inside.
bool announcedByName(QAccessible::Role role) {
  switch (role) {
  case QAccessible::PageTab:
  case QAccessible::Dialog:
  case QAccessible::AlertMessage:
  case QAccessible::List:
  case QAccessible::ListItem:
  case QAccessible::Button:
  case QAccessible::CheckBox:
  case QAccessible::RadioButton:
  case QAccessible::Link:
  case QAccessible::MenuItem:
  case QAccessible::ComboBox:
  case QAccessible::Slider:
  case QAccessible::EditableText:
  case QAccessible::PopupMenu:
  case QAccessible::Grouping: return true;
  default: return false;
  }
}

QString describe(QAccessibleInterface *iface, QQuickItem *item) {
  QObject *object = iface->object();
  return QStringLiteral("%1 \"%2\" (role 0x%3)")
             .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?"),
                  object ? object->objectName() : QString())
             .arg(int(iface->role()), 0, 16) +
         (item ? QStringLiteral(" at %1,%2").arg(int(item->mapToScene({}).x())).arg(int(item->mapToScene({}).y())) : QString());
}

bool usable(const QString &name) {
  return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

void walk(QQuickItem *item, QStringList &out) {
  if (!item || !item->isVisible() || !item->isEnabled()) return;
  if (item->activeFocusOnTab()) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    const QString name = nameOf(item, iface);
    const QAccessible::Role role = iface ? iface->role() : QAccessible::NoRole;
    if (!iface || !usable(name) || role == QAccessible::NoRole || role == QAccessible::Client)
      out << QStringLiteral("%1 (%2): \"%3\" role %4")
                 .arg(item->objectName(), QString::fromLatin1(item->metaObject()->className()), name)
                 .arg(int(role));
  }
  for (QQuickItem *child : item->childItems()) walk(child, out);
}

// A message says who wrote it, a colon, and some words.
bool readableMessage(const QString &name) {
  const int colon = name.indexOf(QStringLiteral(": "));
  return colon > 0 && usable(name.left(colon)) && usable(name.mid(colon + 2));
}

template <typename Visit> void walkTree(QAccessibleInterface *iface, const QString &path, Visit &visit, int depth = 0) {
  if (!iface || depth > 200 || iface->state().invisible) return;
  visit(iface, path);
  const QString name = iface->text(QAccessible::Name);
  const QString here = path + QStringLiteral(" > ") + (name.isEmpty() ? QString::number(int(iface->role()), 16) : name.left(30));
  for (int i = 0; i < iface->childCount(); ++i) walkTree(iface->child(i), here, visit, depth + 1);
}

QAccessibleInterface *windowInterface(QQuickItem *anyItem) {
  QQuickWindow *window = anyItem ? anyItem->window() : nullptr;
  return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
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

QString AccessibilityProbe::description(QQuickItem *item) const {
  QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return iface ? iface->text(QAccessible::Description) : QString();
}

QStringList AccessibilityProbe::namesInside(QQuickItem *item) const {
  QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  QStringList names;
  if (!iface) return names;
  auto visit = [&](QAccessibleInterface *node, const QString &) {
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty()) names << name;
  };
  for (int i = 0; i < iface->childCount(); ++i) walkTree(iface->child(i), QString(), visit);
  return names;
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

QStringList AccessibilityProbe::treeProblems(QQuickItem *anyItem) const {
  QAccessible::setActive(true);
  QStringList out;
  auto visit = [&](QAccessibleInterface *iface, const QString &path) {
    QQuickItem *item = qobject_cast<QQuickItem *>(iface->object());
    const QString name = nameOf(item, iface);
    if (item && item->objectName() == QLatin1String("message")) {
      if (!readableMessage(name))
        out << QStringLiteral("a message without its sender and text: \"%1\" %2 in%3").arg(name, describe(iface, item), path);
      return;
    }
    // Read-only text (a message's paragraphs) is read as its text.
    const bool readOnlyText = item && item->property("readOnly").toBool();
    if (announcedByName(iface->role()) && !readOnlyText && !usable(name))
      out << QStringLiteral("no readable name: \"%1\" %2 in%3").arg(name, describe(iface, item), path);
  };
  walkTree(windowInterface(anyItem), QString(), visit);
  return out;
}

QStringList AccessibilityProbe::messageNames(QQuickItem *anyItem) const {
  QAccessible::setActive(true);
  QStringList out;
  auto visit = [&](QAccessibleInterface *iface, const QString &) {
    QQuickItem *item = qobject_cast<QQuickItem *>(iface->object());
    if (item && item->objectName() == QLatin1String("message")) out << iface->text(QAccessible::Name);
  };
  walkTree(windowInterface(anyItem), QString(), visit);
  return out;
}
