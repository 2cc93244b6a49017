/*
 * Shows one notice at a time. Timed notices wait in a queue, and one lasting notice shows whenever
 * the queue is empty. _showNext is the single place that picks the current notice: it cancels any
 * timer, takes the queue's head with a timer for its duration, or else falls back to the lasting
 * notice. dismiss and triggerAction also clear the lasting notice when it is the one shown.
 */
#include "views/home/notice_bar_model.h"

namespace orvel {

NoticeBarModel::NoticeBarModel(Timers &timers, QObject *parent) : QObject(parent), _timers(timers) {}

NoticeBarModel::~NoticeBarModel() {
  if (_timer) _timers.cancel(*_timer);
}

void NoticeBarModel::show(const QString &text, Kind kind, std::chrono::milliseconds duration) {
  show(Notice{text, kind, duration, {}, {}});
}

void NoticeBarModel::show(Notice notice) {
  _queue.append(std::move(notice));
  // A shown lasting notice gives way to a queued one at once; a shown timed notice keeps the bar,
  // and only the queue count changes.
  if (!_current || _currentIsLasting) _showNext();
  else emit changed();
}

void NoticeBarModel::showLasting(Notice notice) {
  _lasting = std::move(notice);
  if (!_current || _currentIsLasting) _showNext();
  else emit changed();
}

void NoticeBarModel::withdrawLasting() {
  if (!_lasting) return;
  _lasting.reset();
  if (_currentIsLasting) _showNext();
  else emit changed();
}

void NoticeBarModel::_showNext() {
  if (_timer) {
    _timers.cancel(*_timer);
    _timer.reset();
  }
  _current.reset();
  _currentIsLasting = false;
  if (!_queue.isEmpty()) {
    _current = _queue.takeFirst();
    _timer = _timers.start(_current->duration, [this] {
      _timer.reset();
      _showNext();
    });
  } else if (_lasting) {
    _current = _lasting;
    _currentIsLasting = true;
  }
  emit changed();
}

void NoticeBarModel::dismiss() {
  if (!_current) return;
  if (_currentIsLasting) _lasting.reset();
  _showNext();
}

void NoticeBarModel::triggerAction() {
  if (!_current) return;
  // The action is copied before _showNext replaces _current and is run last, so a notice it shows
  // is queued after the bar has moved on.
  auto action = _current->action;
  if (_currentIsLasting) _lasting.reset();
  _showNext();
  if (action) action();
}

} // namespace orvel

namespace orvel {

NoticeBarModel::Kind NoticeBarModel::kindNamed(const QString &name) {
  if (name == QLatin1String("warning")) return Kind::warning;
  if (name == QLatin1String("error")) return Kind::failure;
  if (name == QLatin1String("success")) return Kind::success;
  return Kind::plain;
}

QString NoticeBarModel::nameOf(Kind kind) {
  switch (kind) {
  case Kind::warning: return QStringLiteral("warning");
  case Kind::failure: return QStringLiteral("error");
  case Kind::success: return QStringLiteral("success");
  case Kind::plain: break;
  }
  return QStringLiteral("plain");
}

void NoticeBarModel::post(const QString &text, const QString &kind, int durationMs) {
  // Zero or negative durations fall back to the default.
  show(text, kindNamed(kind), std::chrono::milliseconds(durationMs > 0 ? durationMs : int(kDefaultDuration.count())));
}

} // namespace orvel
