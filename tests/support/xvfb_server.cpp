#include "support/xvfb_server.h"

#include <QElapsedTimer>
#include <QThread>

namespace orvel::test {

XvfbServer::XvfbServer(QSize size) : _size(size) {
  // The server picks a free display itself and writes its number to fd 1.
  // -noreset: by default it resets when its last client leaves, as the
  // probe below does, and a client that connects during the reset fails.
  const QString screen = QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height());
  _server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  if (!_server.waitForStarted(10000)) {
    _error = QStringLiteral("Xvfb did not start: %1").arg(_server.errorString());
    return;
  }
  QByteArray number;
  QElapsedTimer timer;
  timer.start();
  while (!number.contains('\n') && timer.elapsed() < 20000 && _server.state() == QProcess::Running) {
    _server.waitForReadyRead(100);
    number += _server.readAllStandardOutput();
  }
  if (!number.contains('\n')) {
    _error = QStringLiteral("Xvfb gave no display: %1").arg(QString::fromUtf8(_server.readAllStandardError()));
    return;
  }
  const QString name = QStringLiteral(":%1").arg(QString::fromUtf8(number).trimmed());
  // On a loaded machine the number can come before the display takes
  // clients: a client started then fails at once. Ask it until it answers.
  while (timer.elapsed() < 30000 && _server.state() == QProcess::Running) {
    QProcess probe;
    probe.start(QStringLiteral("xdpyinfo"), {"-display", name});
    if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
      _name = name;
      return;
    }
    QThread::msleep(50);
  }
  _error = QStringLiteral("Xvfb's display %1 took no client").arg(name);
}

XvfbServer::~XvfbServer() {
  if (_server.state() == QProcess::NotRunning) return;
  _server.terminate();
  if (!_server.waitForFinished(5000)) {
    _server.kill();
    _server.waitForFinished();
  }
}

} // namespace orvel::test
