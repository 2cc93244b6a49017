#pragma once
// The real Orvel_AI as a child process with the stand-in App library
// (stand_in_app.cpp), in folders of the test's own: its config, its data
// folder (the store's place, which keys the one-instance lock) and its
// runtime folder. Real time here is only a safety net against a hung child,
// except where a test says otherwise.
#include "x11_test_display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace orvel::test {

struct ReadyWindow {
  std::uint32_t id = 0;
  QRect geometry;
};

class HostRun {
public:
  explicit HostRun(const QProcessEnvironment &env) {
    _process.setProcessEnvironment(env);
    _process.start(QStringLiteral(ORVEL_HOST_EXE));
  }
  ~HostRun() {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished();
    }
  }

  // Waits until the output has a line that starts with text.
  bool waitOutput(const QString &text) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
      if (_out.startsWith(text) || _out.contains(QLatin1Char('\n') + text)) return true;
      if (_process.state() == QProcess::NotRunning) break;
      _process.waitForReadyRead(100);
      _out += QString::fromUtf8(_process.readAllStandardOutput());
    }
    ADD_FAILURE() << "no line starting \"" << text.toStdString() << "\": " << _out.toStdString();
    return false;
  }

  // Waits for the stand-in's line saying the window has rendered.
  std::optional<ReadyWindow> waitReady() {
    static const QRegularExpression ready(
        QStringLiteral("stand-in: ready window=(\\d+) geometry=(-?\\d+),(-?\\d+),(\\d+)x(\\d+)"));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
      const auto match = ready.match(_out);
      if (match.hasMatch())
        return ReadyWindow{match.captured(1).toUInt(), QRect(match.captured(2).toInt(), match.captured(3).toInt(),
                                                             match.captured(4).toInt(), match.captured(5).toInt())};
      if (_process.state() == QProcess::NotRunning) break;
      _process.waitForReadyRead(100);
      _out += QString::fromUtf8(_process.readAllStandardOutput());
    }
    ADD_FAILURE() << "the stand-in never said it was ready: " << _out.toStdString()
                  << QString::fromUtf8(_process.readAllStandardError()).toStdString();
    return std::nullopt;
  }

  void signal(int number) { ::kill(static_cast<pid_t>(_process.processId()), number); }
  bool running() const { return _process.state() != QProcess::NotRunning; }
  qint64 pid() const { return _process.processId(); }

  // The exit code, or -1 when it crashed or did not end within ms.
  int waitExit(int ms = 20000) {
    if (!_process.waitForFinished(ms)) return -1;
    _out += QString::fromUtf8(_process.readAllStandardOutput());
    _err = QString::fromUtf8(_process.readAllStandardError());
    return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
  }
  const QString &out() const { return _out; }
  const QString &err() const { return _err; }

private:
  QProcess _process;
  QString _out;
  QString _err;
};

// A D-Bus session bus of the test's own (dbus-daemon), so launches in one
// test share a session and tests running side by side do not.
class PrivateSessionBus {
public:
  PrivateSessionBus() {
    _daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    while (!out.contains('\n') && timer.elapsed() < 10000 && _daemon.state() != QProcess::NotRunning) {
      _daemon.waitForReadyRead(100);
      out += _daemon.readAllStandardOutput();
    }
    _address = QString::fromUtf8(out).trimmed();
  }
  ~PrivateSessionBus() {
    _daemon.kill();
    _daemon.waitForFinished();
  }
  const QString &address() const { return _address; }

private:
  QProcess _daemon;
  QString _address;
};

class HostProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon gave no address";
    ASSERT_TRUE(QDir().mkpath(dataHome()));
    ASSERT_TRUE(QDir().mkpath(runtimeDir()));
    ASSERT_TRUE(QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  QProcessEnvironment environment(bool silent = false) const {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVEL_APP_LIBRARY", QStringLiteral(ORVEL_STAND_IN_APP_FILE));
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("XDG_DATA_HOME", dataHome());
    env.insert("XDG_RUNTIME_DIR", runtimeDir());
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env.insert("ORVEL_STAND_IN_MARKER", marker());
    env.insert("ORVEL_STAND_IN_ALIVE", config.filePath("alive"));
    if (silent) env.insert("ORVEL_STAND_IN_SILENT", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    return env;
  }
  QString dataHome() const { return config.filePath("data"); }
  QString runtimeDir() const { return config.filePath("run"); }
  QString marker() const { return config.filePath("save-marker"); }
  bool saved() const {
    QFile file(marker());
    return file.open(QIODevice::ReadOnly) && file.readAll() == "saved";
  }

  QTemporaryDir config;
  PrivateSessionBus bus;
};

class HostOnX11Test : public HostProcessTest {
protected:
  static void SetUpTestSuite() { display = std::make_unique<X11TestDisplay>(); }
  static void TearDownTestSuite() { display.reset(); }

  void SetUp() override {
    HostProcessTest::SetUp();
    ASSERT_FALSE(display->name().isEmpty()) << display->error().toStdString();
  }

  QProcessEnvironment x11Environment() const {
    auto env = environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display->name());
    // libxkbcommon-x11 hands strndup a buffer without a terminator, as
    // strndup allows; the strict check reads past it.
    if (env.contains("ASAN_OPTIONS")) env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    return env;
  }

  static inline std::unique_ptr<X11TestDisplay> display;
};

} // namespace orvel::test
