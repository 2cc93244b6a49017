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
  // The accessible role (QAccessible::Role), -1 without an interface.
  Q_INVOKABLE int role(QQuickItem *item) const;
  // Every shown, enabled item under root that Tab can reach and whose
  // interface gives no usable name (none, or only symbols such as "☰" or
  // "↑") or no role, described as "objectName (class): name".
  Q_INVOKABLE QStringList unnamedControls(QQuickItem *root) const;
};
