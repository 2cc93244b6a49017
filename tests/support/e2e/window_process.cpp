/*
 * Launches the app with its output merged and splits that output, as it arrives on readyRead, into
 * item dumps and a plain log. A dump replaces the visible item list only once its items-end line
 * is read, so the query methods always see a complete dump. The dump's number lets waitFor ignore
 * dumps older than the call. Because parsing runs from a signal, the waits pump the event loop
 * themselves.
 */
#include "support/e2e/window_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace orvel::test {

WindowProcess::WindowProcess(const QProcessEnvironment &env) {
  _process.setProcessEnvironment(env);
  _process.setProgram(QStringLiteral(ORVEL_HOST_EXECUTABLE));
  _process.setProcessChannelMode(QProcess::MergedChannels);
  connect(&_process, &QProcess::readyReadStandardOutput, this, &WindowProcess::_read);
}

WindowProcess::~WindowProcess() {
  if (_process.state() == QProcess::NotRunning) return;
  // The process is killed outright rather than asked to quit, then reaped for up to 10 s.
  _process.kill();
  _process.waitForFinished(10000);
}

bool WindowProcess::start() {
  _process.start();
  return _process.waitForStarted(20000);
}

std::optional<ShownItem> WindowProcess::item(const QString &name) const {
  for (const ShownItem &i : _items)
    if (i.name == name) return i;
  return std::nullopt;
}

std::vector<ShownItem> WindowProcess::itemsNamed(const QString &name) const {
  std::vector<ShownItem> out;
  for (const ShownItem &i : _items)
    if (i.name == name) out.push_back(i);
  return out;
}

std::vector<ShownItem> WindowProcess::itemsStartingWith(const QString &prefix) const {
  std::vector<ShownItem> out;
  for (const ShownItem &i : _items)
    if (i.name.startsWith(prefix)) out.push_back(i);
  return out;
}

QStringList WindowProcess::texts(const QString &name) const {
  QStringList out;
  for (const ShownItem &i : itemsNamed(name)) out << i.text;
  return out;
}

std::string WindowProcess::describe() const {
  QString out = QStringLiteral("\nthe window shows (dump %1):\n").arg(_dumpNumber);
  for (const ShownItem &i : _items)
    out += QStringLiteral("  %1 %2,%3 %4x%5%6 %7\n")
               .arg(i.name)
               .arg(i.rect.x())
               .arg(i.rect.y())
               .arg(i.rect.width())
               .arg(i.rect.height())
               .arg((i.focused ? QStringLiteral(" focused") : QString()) + (i.enabled ? QString() : QStringLiteral(" disabled")))
               .arg(i.text.left(80));
  return out.toStdString();
}

bool WindowProcess::waitFor(const std::function<bool()> &pred, int realMs) {
  const quint64 after = _dumpNumber;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < realMs) {
    // Only a dump newer than the one at entry counts, so a stale screen cannot satisfy pred.
    if (_dumpNumber > after && pred()) return true;
    if (_process.state() == QProcess::NotRunning) return false;
    // Output is parsed in _read, which runs only when events are processed here.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return false;
}

int WindowProcess::waitExit(int realMs) {
  QElapsedTimer timer;
  timer.start();
  while (_process.state() != QProcess::NotRunning && timer.elapsed() < realMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  if (_process.state() != QProcess::NotRunning) return -1;
  // Drains output that arrived after the last readyRead, so the log is complete.
  _read();
  // A crash yields -1 even if an exit code is set.
  return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
}

// Lines: "items-begin N", "item <name> <x> <y> <w> <h> <focus> <text>",
// "items-end N" (flags: f focus, d disabled, c checked); anything else is the process's own log.
void WindowProcess::_read() {
  _pending += _process.readAllStandardOutput();
  qsizetype end;
  // Bytes after the last newline wait in _pending for the next read, so a line split across reads
  // is joined.
  while ((end = _pending.indexOf('\n')) >= 0) {
    const QString line = QString::fromUtf8(_pending.left(end));
    _pending.remove(0, end + 1);
    if (line.startsWith(QLatin1String("items-begin "))) {
      _building.clear();
    } else if (line.startsWith(QLatin1String("items-end "))) {
      _items = std::move(_building);
      _building.clear();
      // "items-end " is ten characters, so the rest is the dump number; for example, "items-end
      // 12" sets 12.
      _dumpNumber = line.mid(10).toULongLong();
    } else if (line.startsWith(QLatin1String("item "))) {
      const QStringList parts = line.split(QLatin1Char(' '));
      if (parts.size() < 7) continue;
      ShownItem item;
      item.name = parts[1];
      item.rect = QRect(parts[2].toInt(), parts[3].toInt(), parts[4].toInt(), parts[5].toInt());
      item.focused = parts[6].contains(QLatin1Char('f'));
      item.enabled = !parts[6].contains(QLatin1Char('d'));
      item.checked = parts[6].contains(QLatin1Char('c'));
      // The text is everything from the eighth field on, spaces included, with backslash-n
      // sequences turned back into newlines. For example, "item send 4 8 60 20 fd Go now" gives
      // name send, rect 4,8 60x20, focused and disabled, and text "Go now".
      item.text = line.section(QLatin1Char(' '), 7).replace(QLatin1String("\\n"), QLatin1String("\n"));
      _building.push_back(item);
    } else {
      _log += line + QLatin1Char('\n');
    }
  }
}

} // namespace orvel::test
