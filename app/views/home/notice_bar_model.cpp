#include "views/home/notice_bar_model.h"

namespace orvel {

NoticeBarModel::NoticeBarModel(Timers &timers, QObject *parent) : QObject(parent), _timers(timers) {}

NoticeBarModel::~NoticeBarModel() {
  if (_timer)
    _timers.cancel(*_timer);
}

void NoticeBarModel::show(const QString &text, Kind kind, std::chrono::milliseconds duration) {
  show(Notice{text, kind, duration, {}, {}});
}

void NoticeBarModel::show(Notice notice) {
  _queue.append(std::move(notice));
  if (!_current)
    _showNext();
  else
    emit changed();
}

QColor NoticeBarModel::color() const {
  switch (_current ? _current->kind : Kind::plain) {
  case Kind::warning: return QColor(0xFF, 0x98, 0x00);
  case Kind::failure: return QColor(0xF4, 0x43, 0x36);
  case Kind::success: return QColor(0x4C, 0xAF, 0x50);
  case Kind::plain: break;
  }
  return QColor(0x32, 0x32, 0x32);
}

void NoticeBarModel::_showNext() {
  if (_timer) {
    _timers.cancel(*_timer);
    _timer.reset();
  }
  _current.reset();
  if (!_queue.isEmpty()) {
    _current = _queue.takeFirst();
    _timer = _timers.start(_current->duration, [this] {
      _timer.reset();
      _showNext();
    });
  }
  emit changed();
}

void NoticeBarModel::dismiss() {
  if (_current)
    _showNext();
}

void NoticeBarModel::triggerAction() {
  if (!_current)
    return;
  auto action = _current->action;
  _showNext();
  if (action)
    action();
}

} // namespace orvel
