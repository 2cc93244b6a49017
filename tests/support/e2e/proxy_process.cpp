/*
 * Runs the orvel-proxy binary as a child with an environment built from scratch, and finds its
 * port by scanning the merged output for a JSON line whose message is "listening". start polls
 * that output in 50 ms slices, then probes the port with a TCP connect. The collected output
 * doubles as the log shown on failure.
 */
#include "support/e2e/proxy_process.h"

#include "core/json.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace orvel::test {

QProcessEnvironment ProxyProcess::localEnvironment(const QString &emulatorHost) {
  QProcessEnvironment env;
  const QProcessEnvironment here = QProcessEnvironment::systemEnvironment();
  // Only these variables are copied, so a provider key set in the test's own environment never
  // reaches the proxy.
  for (const char *name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"})
    if (here.contains(name)) env.insert(name, here.value(name));
  env.insert("PORT", "0");
  env.insert("BIND_ADDRESS", "127.0.0.1");
  env.insert("PROXY_THREADS", "2");
  env.insert("FIREBASE_PROJECT_ID", "demo-orvel");
  env.insert("FIREBASE_PROJECT_NUMBER", "000000000000");
  env.insert("FIREBASE_AUTH_EMULATOR_HOST", emulatorHost);
  env.insert("APP_CHECK_POLICY", "optional");
  return env;
}

ProxyProcess::ProxyProcess(QProcessEnvironment env) {
  _process.setProcessEnvironment(env);
  _process.setProcessChannelMode(QProcess::MergedChannels);
  _process.setProgram(QStringLiteral(ORVEL_PROXY_EXECUTABLE));
}

ProxyProcess::~ProxyProcess() {
  if (_process.state() == QProcess::NotRunning) return;
  // Asks for a graceful stop first; kill follows only if the process is still running after 10 s.
  _process.terminate();
  if (!_process.waitForFinished(10000)) {
    _process.kill();
    _process.waitForFinished(5000);
  }
}

bool ProxyProcess::start(int realMs) {
  _process.start();
  if (!_process.waitForStarted(realMs)) return false;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < realMs) {
    // An early exit still drains the output, so log() shows why it stopped.
    if (_process.state() == QProcess::NotRunning) {
      _readOutput();
      return false;
    }
    _process.waitForReadyRead(50);
    _readOutput();
    // The whole output is reparsed each round until a port appears. A half-written last line fails
    // to parse and is retried once more output arrives.
    if (_port == 0 && !_parseListeningPort()) continue;
    if (_portAnswers()) return true;
  }
  return false;
}

QString ProxyProcess::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

QString ProxyProcess::log() {
  _readOutput();
  return QString::fromUtf8(_output);
}

void ProxyProcess::_readOutput() { _output += _process.readAll(); }

bool ProxyProcess::_parseListeningPort() {
  for (const QByteArray &line : _output.split('\n')) {
    const Json entry = Json::parse(line.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!entry.is_object() || entry.value("message", "") != "listening") continue;
    const auto port = entry.find("port");
    if (port == entry.end() || !port->is_number_unsigned()) continue;
    _port = port->get<quint16>();
    return _port != 0;
  }
  return false;
}

bool ProxyProcess::_portAnswers() const {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, _port);
  const bool connected = socket.waitForConnected(1000);
  socket.abort();
  return connected;
}

} // namespace orvel::test
