/*
 * Starts an Xvfb server with a 24-bit screen of the given size and learns its display name from
 * the number the server prints. It stops the server on destruction. On failure the name stays
 * empty and the error holds the reason, which is how callers tell the two cases apart.
 */
#include "xvfb_server.h"

#include <QElapsedTimer>

namespace orvel::test {

XvfbServer::XvfbServer(QSize size) : _size(size) {
  // The server picks a free display itself and writes its number to fd 1.
  const QString screen = QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height());
  _server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
  if (!_server.waitForStarted(10000)) {
    _error = QStringLiteral("Xvfb did not start: %1").arg(_server.errorString());
    return;
  }
  QByteArray number;
  QElapsedTimer timer;
  timer.start();
  // Reads until a newline arrives, 20 s pass, or the server exits. Each pass waits at most 100 ms.
  while (!number.contains('\n') && timer.elapsed() < 20000 && _server.state() == QProcess::Running) {
    _server.waitForReadyRead(100);
    number += _server.readAllStandardOutput();
  }
  if (!number.contains('\n')) {
    _error = QStringLiteral("Xvfb gave no display: %1").arg(QString::fromUtf8(_server.readAllStandardError()));
    return;
  }
  // For example, output "99\n" gives the name ":99".
  _name = QStringLiteral(":%1").arg(QString::fromUtf8(number).trimmed());
}

XvfbServer::~XvfbServer() {
  if (_server.state() == QProcess::NotRunning) return;
  _server.terminate();
  // Asks politely first. After 5 s the server is killed and reaped.
  if (!_server.waitForFinished(5000)) {
    _server.kill();
    _server.waitForFinished();
  }
}

} // namespace orvel::test
