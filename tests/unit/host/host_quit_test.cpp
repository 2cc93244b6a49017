// The real Orvel_AI with a stand-in App library (stand_in_app.cpp) whose
// save takes 300 ms and leaves a marker file: every way out lets it finish
// before the process ends. Signals run on the offscreen platform; closing
// the window and Ctrl+Q come through a private X server.
#include "host_process.h"

#include <QElapsedTimer>

#include <csignal>

namespace orvel {
namespace {

using test::HostRun;

class HostQuitTest : public test::HostProcessTest {};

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

class HostQuitOnX11Test : public test::HostOnX11Test {};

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
