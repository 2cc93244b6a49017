#pragma once
// Real X input and window changes on one display through xdotool (XTEST
// key and pointer events, as a user's keyboard and mouse make them).
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

namespace orvel::test {

class XInput {
public:
  explicit XInput(QString display) : _display(std::move(display)) {}

  // The visible top-level window of the process; 0 when none shows in time.
  QString findWindow(qint64 pid, int realMs);
  bool focus(const QString &window);
  bool resize(const QString &window, QSize size);
  // "ctrl+n", "Return", "Escape".
  bool key(const QString &keys);
  bool type(const QString &text);
  // A left click at a point of the window.
  bool click(const QString &window, QPoint at);
  // The pointer to a point of the window, nothing pressed.
  bool move(const QString &window, QPoint at);
  // Mouse-wheel notches at a point of the window: positive scrolls down.
  bool scroll(const QString &window, QPoint at, int notches);

  const QString &lastError() const { return _error; }

private:
  bool _run(const QStringList &args, QString *out = nullptr);

  QString _display;
  QString _error;
};

} // namespace orvel::test
