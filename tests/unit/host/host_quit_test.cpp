// The real Orvel_AI with a stand-in App library (stand_in_app.cpp) whose
// save takes 300 ms and leaves a marker file: every way out lets it finish
// before the process ends. Signals run on the offscreen platform; closing
// the window and Ctrl+Q come through a private X server.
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

namespace orvel {
namespace {

struct ReadyWindow {
  std::uint32_t id = 0;
  QRect geometry;
};

// Real time here is only a safety net against a hung child, except where a
// test says otherwise.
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

  // Waits for the stand-in's line saying the window has rendered.
  std::optional<ReadyWindow> waitReady() {
    static const QRegularExpression ready(
        QStringLiteral("stand-in: ready window=(\\d+) geometry=(-?\\d+),(-?\\d+),(\\d+)x(\\d+)"));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
      const auto match = ready.match(_out);
      if (match.hasMatch())
        return ReadyWindow{match.captured(1).toUInt(),
                           QRect(match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt(),
                                 match.captured(5).toInt())};
      if (_process.state() == QProcess::NotRunning)
        break;
      _process.waitForReadyRead(100);
      _out += QString::fromUtf8(_process.readAllStandardOutput());
    }
    ADD_FAILURE() << "the stand-in never said it was ready: " << _out.toStdString()
                  << QString::fromUtf8(_process.readAllStandardError()).toStdString();
    return std::nullopt;
  }

  void signal(int number) { ::kill(static_cast<pid_t>(_process.processId()), number); }

  // The exit code, or -1 when it crashed or did not end within ms.
  int waitExit(int ms = 20000) {
    if (!_process.waitForFinished(ms))
      return -1;
    _err = QString::fromUtf8(_process.readAllStandardError());
    return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
  }
  const QString &err() const { return _err; }

private:
  QProcess _process;
  QString _out;
  QString _err;
};

class HostQuitTest : public ::testing::Test {
protected:
  QProcessEnvironment environment(bool silent = false) const {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVEL_APP_LIBRARY", QStringLiteral(ORVEL_STAND_IN_APP_FILE));
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("ORVEL_STAND_IN_MARKER", marker());
    if (silent)
      env.insert("ORVEL_STAND_IN_SILENT", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    return env;
  }
  QString marker() const { return config.filePath("save-marker"); }
  bool saved() const {
    QFile file(marker());
    return file.open(QIODevice::ReadOnly) && file.readAll() == "saved";
  }

  QTemporaryDir config;
};

TEST_F(HostQuitTest, EachTerminationSignalLetsAppSaveBeforeTheProcessEnds) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    QFile::remove(marker());
    HostRun host(environment());
    ASSERT_TRUE(host.waitReady()) << number;
    host.signal(number);
    EXPECT_EQ(host.waitExit(), 0) << number << host.err().toStdString();
    EXPECT_TRUE(saved()) << number;
  }
}

// The one test on a real clock: the fallback is what is under test.
TEST_F(HostQuitTest, AnAppThatNeverAnswersIsLeftAfterTwoAndAHalfSeconds) {
  HostRun host(environment(true));
  ASSERT_TRUE(host.waitReady());
  QElapsedTimer sinceSignal;
  sinceSignal.start();
  host.signal(SIGTERM);
  EXPECT_EQ(host.waitExit(), 0) << host.err().toStdString();
  const qint64 elapsed = sinceSignal.elapsed();
  EXPECT_GE(elapsed, 2450);
  // 2.5 s, plus the process's own teardown.
  EXPECT_LT(elapsed, 5000);
}

class HostQuitOnX11Test : public HostQuitTest {
protected:
  static void SetUpTestSuite() { display = std::make_unique<test::X11TestDisplay>(); }
  static void TearDownTestSuite() { display.reset(); }

  void SetUp() override {
    ASSERT_FALSE(display->name().isEmpty()) << display->error().toStdString();
  }

  QProcessEnvironment x11Environment() const {
    auto env = environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display->name());
    // libxkbcommon-x11 hands strndup a buffer without a terminator, as
    // strndup allows; the strict check reads past it.
    if (env.contains("ASAN_OPTIONS"))
      env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    return env;
  }

  static inline std::unique_ptr<test::X11TestDisplay> display;
};

TEST_F(HostQuitOnX11Test, ClosingTheWindowLetsAppSaveBeforeTheProcessEnds) {
  HostRun host(x11Environment());
  const auto window = host.waitReady();
  ASSERT_TRUE(window);
  ASSERT_TRUE(display->closeWindow(window->id));
  EXPECT_EQ(host.waitExit(), 0) << host.err().toStdString();
  EXPECT_TRUE(saved());
}

TEST_F(HostQuitOnX11Test, CtrlQLetsAppSaveBeforeTheProcessEnds) {
  HostRun host(x11Environment());
  const auto window = host.waitReady();
  ASSERT_TRUE(window);
  ASSERT_TRUE(display->pressCtrlQ(window->id));
  EXPECT_EQ(host.waitExit(), 0) << host.err().toStdString();
  EXPECT_TRUE(saved());
}

TEST_F(HostQuitOnX11Test, TheWindowOpensWhereItWasClosed) {
  const QRect moved(140, 90, 900, 640);
  {
    HostRun host(x11Environment());
    const auto window = host.waitReady();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->geometry.size(), QSize(1200, 800));
    ASSERT_TRUE(display->setGeometry(window->id, moved));
    ASSERT_TRUE(display->closeWindow(window->id));
    ASSERT_EQ(host.waitExit(), 0) << host.err().toStdString();
  }
  HostRun again(x11Environment());
  const auto window = again.waitReady();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->geometry, moved);
  again.signal(SIGTERM);
  EXPECT_EQ(again.waitExit(), 0);
}

} // namespace
} // namespace orvel
