#pragma once
// Whether an item is on screen inside the list that scrolls it, and whether
// it has stayed there, with the list at rest, for a moment. A video bubble
// starts its player only once settled, and lets it go when it leaves the
// screen, so a fling past many videos decodes none of them.
//
// On screen: the item is visible (a bubble waiting in the list's pool is
// not), in a window, and its rectangle meets the nearest Flickable above it
// (the window when there is none).
#include "core/timers.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace orvel {

class OnScreenWatcher : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(bool inView READ inView NOTIFY changed)
  Q_PROPERTY(bool settled READ settled NOTIFY changed)

public:
  static constexpr std::chrono::milliseconds kSettleDelay{250};

  explicit OnScreenWatcher(QObject *parent = nullptr);
  ~OnScreenWatcher() override;

  QQuickItem *target() const { return _target; }
  void setTarget(QQuickItem *target);
  bool inView() const { return _inView; }
  // On screen, and once it was on screen with its list still for
  // kSettleDelay; cleared when it leaves the screen (not by a scroll that
  // keeps it in view).
  bool settled() const { return _settled; }

signals:
  void targetChanged();
  void changed();

private:
  Q_SLOT void update();
  Q_SLOT void reattach();
  void attach();
  void detach();
  bool computeOnScreen() const;
  bool listMoving() const;
  void cancelTimer();

  QPointer<QQuickItem> _target;
  QPointer<QQuickItem> _flickable;
  QList<QMetaObject::Connection> _connections;
  bool _inView = false;
  bool _settled = false;
  // The engine's media timers, taken once the first timer starts.
  Timers *_timers = nullptr;
  std::optional<Timers::TimerId> _timer;
};

} // namespace orvel
