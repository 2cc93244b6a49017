/*
 * Drives one X display through xdotool. Every method builds an argument list and hands it to _run,
 * which sets DISPLAY, waits up to 20 s for xdotool to end, and keeps the text of the last failure
 * in _error for lastError.
 */
#include "support/e2e/x_input.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cstdlib>

namespace orvel::test {

bool XInput::_run(const QStringList &args, QString *out) {
  QProcess xdotool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", _display);
  xdotool.setProcessEnvironment(env);
  xdotool.start(QStringLiteral("xdotool"), args);
  if (!xdotool.waitForFinished(20000)) {
    // A hung xdotool is killed and reaped, so it does not outlive the call.
    xdotool.kill();
    xdotool.waitForFinished();
    _error = QStringLiteral("xdotool %1: no answer").arg(args.join(' '));
    return false;
  }
  // Standard output is stored before the exit check, so out is filled even when the run then
  // counts as failed.
  if (out) *out = QString::fromUtf8(xdotool.readAllStandardOutput());
  if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
    _error = QStringLiteral("xdotool %1: %2").arg(args.join(' '), QString::fromUtf8(xdotool.readAllStandardError()));
    return false;
  }
  return true;
}

QString XInput::findWindow(qint64 pid, int realMs) {
  QElapsedTimer timer;
  timer.start();
  // Polls every 100 ms until realMs of real time pass; an empty string means no window showed.
  while (timer.elapsed() < realMs) {
    QString out;
    // Exits 1 while nothing matches.
    if (_run({"search", "--onlyvisible", "--pid", QString::number(pid)}, &out)) {
      const QStringList ids = out.split('\n', Qt::SkipEmptyParts);
      // Several windows may match; the first id listed is taken.
      if (!ids.isEmpty()) return ids.first().trimmed();
    }
    QThread::msleep(100);
  }
  return QString();
}

bool XInput::focus(const QString &window) { return _run({"windowfocus", "--sync", window}); }

bool XInput::resize(const QString &window, QSize size) {
  return _run({"windowsize", "--sync", window, QString::number(size.width()), QString::number(size.height())});
}

bool XInput::key(const QString &keys) { return _run({"key", "--clearmodifiers", keys}); }

bool XInput::type(const QString &text) { return _run({"type", "--delay", "15", text}); }

bool XInput::click(const QString &window, QPoint at) {
  // With --window the point is relative to that window. --sync waits until the pointer has
  // arrived, so the click lands there.
  return _run({"mousemove", "--window", window, "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

bool XInput::move(const QString &window, QPoint at) {
  return _run({"mousemove", "--window", window, "--sync", QString::number(at.x()), QString::number(at.y())});
}

bool XInput::scroll(const QString &window, QPoint at, int notches) {
  // Zero notches sends nothing and counts as success. Minus three sends three clicks of button 4,
  // 40 ms apart.
  if (notches == 0) return true;
  // Buttons 4 and 5 are the wheel's up and down.
  return _run({"mousemove", "--window", window, "--sync", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
               QString::number(std::abs(notches)), "--delay", "40", notches > 0 ? "5" : "4"});
}

} // namespace orvel::test
