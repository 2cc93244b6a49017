#pragma once
// A debugging aid, off unless ORVEL_DUMP_ITEMS=1: every half second the
// window's named, visible items go to stderr as one block, each with its
// rectangle in window coordinates and its text, so a driver of the real
// window (tests/ui/e2e) can find where to click and what shows.
#include <QObject>
#include <QTimer>

class QQuickItem;
class QQuickWindow;

namespace orvel {

class ItemDump : public QObject {
public:
  static bool requested();
  explicit ItemDump(QQuickWindow &window);

private:
  void _dump();
  void _dumpItem(QQuickItem *item, QByteArray &out);

  QQuickWindow &_window;
  QTimer _timer;
  quint64 _sequence = 0;
};

} // namespace orvel
