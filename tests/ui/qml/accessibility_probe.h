#pragma once
// What a screen reader gets from the items of a page: the accessible
// interface Qt hands to the platform's bridge (AT-SPI on Linux), its name
// and role. Exposed to the QML tests as the singleton Accessibility.
#include <QObject>
#include <QStringList>

class QQuickItem;

class AccessibilityProbe : public QObject {
  Q_OBJECT

public:
  explicit AccessibilityProbe(QObject *parent = nullptr);

  // The accessible name of the item, as the bridge reads it ("" without an
  // interface).
  Q_INVOKABLE QString name(QQuickItem *item) const;
  // The accessible description, which a reader says after the name.
  Q_INVOKABLE QString description(QQuickItem *item) const;
  // The accessible role (QAccessible::Role), -1 without an interface.
  Q_INVOKABLE int role(QQuickItem *item) const;
  // Every shown, enabled item under root that Tab can reach and whose
  // interface gives no usable name (none, or only symbols such as "☰" or
  // "↑") or no role, described as "objectName (class): name".
  Q_INVOKABLE QStringList unnamedControls(QQuickItem *root) const;
  // What a screen reader would stumble on in the whole accessible tree of
  // the item's window, walked as the bridge walks it (every shown node):
  // a node that a reader announces by its name (a page tab, a dialog, a
  // list item, a button, a link, a field, a switch…) with no readable text
  // of its own, which makes the reader say the role alone or make a summary
  // of everything inside; and a message (objectName "message") that does
  // not say who wrote it and what it says. One line per problem.
  Q_INVOKABLE QStringList treeProblems(QQuickItem *anyItem) const;
  // The names of the shown nodes below the item's own, as the bridge walks
  // them: what a reader says besides the item's name and description.
  Q_INVOKABLE QStringList namesInside(QQuickItem *item) const;
  // The names of the messages in the tree, in tree order.
  Q_INVOKABLE QStringList messageNames(QQuickItem *anyItem) const;
};
