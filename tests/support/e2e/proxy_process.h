#pragma once
// The real orvel-proxy executable as a child process on a loopback port the
// system picks (PORT=0; the port is read from its "listening" log line).
// Stopped with SIGTERM when destroyed.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace orvel::test {

class ProxyProcess {
public:
  // env: the whole environment of the process (nothing is inherited).
  explicit ProxyProcess(QProcessEnvironment env);
  // What every local run starts from: only what the sanitizers and the loader
  // need from here (never a real key), a port of the system's choosing on
  // loopback, the demo project against the Auth emulator at emulatorHost, and
  // App Check optional. The caller adds the providers it fakes.
  static QProcessEnvironment localEnvironment(const QString &emulatorHost);
  ~ProxyProcess();
  ProxyProcess(const ProxyProcess &) = delete;
  ProxyProcess &operator=(const ProxyProcess &) = delete;

  // Starts it and waits (real time, bounded) until its port accepts a
  // connection; false when it exits or does not get there in time.
  bool start(int realMs = 30000);
  quint16 port() const { return _port; }
  // "http://127.0.0.1:<port>"
  QString baseUrl() const;
  // Everything it has written so far (its JSON log lines).
  QString log();

private:
  void _readOutput();
  bool _parseListeningPort();
  bool _portAnswers() const;

  QProcess _process;
  QByteArray _output;
  quint16 _port = 0;
};

} // namespace orvel::test
