/*
 * Tracks whether a QML item is on screen and whether it has stayed there with its list at rest.
 * attach connects to geometry and visibility signals of the target and every ancestor and
 * remembers the nearest Flickable, and any of these signals runs update. On entry with the list
 * still, update starts a timer that confirms settled after kSettleDelay. A parent change rebuilds
 * the connections through a queued reattach.
 */
#include "views/media/on_screen_watcher.h"

#include "views/media/media_access.h"

#include <QQmlEngine>
#include <QQuickWindow>

namespace orvel {

OnScreenWatcher::OnScreenWatcher(QObject *parent) : QObject(parent) {}

OnScreenWatcher::~OnScreenWatcher() {
  // The timer is cancelled first, because its callback captures this.
  cancelTimer();
  detach();
}

void OnScreenWatcher::setTarget(QQuickItem *target) {
  if (target == _target) return;
  // Old connections are dropped before the new target is stored, so they cannot fire for it.
  detach();
  _target = target;
  attach();
  emit targetChanged();
  update();
}

void OnScreenWatcher::detach() {
  for (const QMetaObject::Connection &c : std::as_const(_connections)) disconnect(c);
  _connections.clear();
  // Cleared so that attach looks again for the nearest Flickable in the new ancestor chain.
  _flickable = nullptr;
}

void OnScreenWatcher::attach() {
  // Every item from the target up moves it on screen: the list's content
  // item while it scrolls, the bubble when the ones before it change.
  for (QQuickItem *item = _target; item; item = item->parentItem()) {
    // The parent change is queued, so reattach runs after the change returns, with the new
    // ancestor chain in place.
    _connections << connect(item, &QQuickItem::xChanged, this, &OnScreenWatcher::update)
                 << connect(item, &QQuickItem::yChanged, this, &OnScreenWatcher::update)
                 << connect(item, &QQuickItem::widthChanged, this, &OnScreenWatcher::update)
                 << connect(item, &QQuickItem::heightChanged, this, &OnScreenWatcher::update)
                 << connect(item, &QQuickItem::visibleChanged, this, &OnScreenWatcher::update)
                 << connect(item, &QQuickItem::parentChanged, this, &OnScreenWatcher::reattach, Qt::QueuedConnection);
    // Only the target's window matters, since computeOnScreen reads _target->window().
    if (item == _target.data()) _connections << connect(item, &QQuickItem::windowChanged, this, &OnScreenWatcher::update);
    // Only ancestors count, and the first one found is the nearest. A target that is itself a
    // Flickable is measured against the one above it.
    if (!_flickable && item != _target.data() && item->inherits("QQuickFlickable")) {
      _flickable = item;
      _connections << connect(item, SIGNAL(movingChanged()), this, SLOT(update()));
    }
  }
}

void OnScreenWatcher::reattach() {
  detach();
  attach();
  update();
}

bool OnScreenWatcher::computeOnScreen() const {
  if (!_target || !_target->window() || !_target->isVisible() || _target->width() <= 0 || _target->height() <= 0) return false;
  const QRectF area = QRectF(0, 0, _target->width(), _target->height());
  if (_flickable) {
    const QRectF inList = _target->mapRectToItem(_flickable, area);
    // For example, a 100-tall bubble at y = -120 in a 600-tall list spans -120 to -20 and is off
    // screen; at y = -50 it overlaps the list and is on screen.
    return inList.intersects(QRectF(0, 0, _flickable->width(), _flickable->height()));
  }
  const QRectF inScene = _target->mapRectToScene(area);
  const QQuickWindow *window = _target->window();
  return inScene.intersects(QRectF(0, 0, window->width(), window->height()));
}

// Without a Flickable this is false, so the item settles after the delay alone.
bool OnScreenWatcher::listMoving() const { return _flickable && _flickable->property("moving").toBool(); }

void OnScreenWatcher::cancelTimer() {
  if (_timer) _timers->cancel(*_timer);
  _timer.reset();
}

void OnScreenWatcher::update() {
  const bool onScreen = computeOnScreen();
  // Here settled can only drop, when the item leaves the screen; only the timer's callback sets
  // it.
  bool settled = _settled;
  if (!onScreen) {
    settled = false;
    cancelTimer();
  } else if (!_settled) {
    // The moment starts again whenever the list moves.
    if (listMoving()) {
      cancelTimer();
    } else if (!_timer) {
      // The timers are taken on first use, since qmlEngine(this) is known only after QML has
      // created the object.
      if (!_timers) _timers = &mediaTimers(qmlEngine(this));
      _timer = _timers->start(kSettleDelay, [this] {
        // Reset first, so the update below may start a new timer.
        _timer.reset();
        if (!_settled && computeOnScreen() && !listMoving()) {
          _settled = true;
          emit changed();
        } else {
          // The item left the screen or the list moved during the wait; update starts another wait
          // if the item is still on screen with its list at rest.
          update();
        }
      });
    }
  }
  // Nothing is emitted unless a value changes: a scroll that keeps a settled item in view emits
  // nothing.
  if (onScreen == _inView && settled == _settled) return;
  _inView = onScreen;
  _settled = settled;
  emit changed();
}

} // namespace orvel
