// One Orvel_AI per session and store, with real processes: a second launch
// brings the first window to the front and exits, whatever runtime or data
// folder it was given, a launch while the first quits waits for it and
// starts, one beside a first that does not answer gives up, a lock left by a killed instance blocks nothing, a launch that can
// reach no guard refuses, and instances on different sessions and stores
// run side by side.
#include "host_process.h"

#include <QThread>

#include <functional>

namespace orvel {
namespace {

using test::HostRun;
using test::PrivateSessionBus;

class SingleInstanceTest : public test::HostProcessTest {};
class SingleInstanceOnX11Test : public test::HostOnX11Test {};

// Polls what another process changes (the X server's state).
bool eventually(const std::function<bool()> &condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 20000) return false;
    QThread::msleep(20);
  }
  return true;
}

TEST_F(SingleInstanceOnX11Test, ASecondLaunchBringsTheFirstWindowToTheFrontAndExits) {
  HostRun first(x11Environment());
  const auto window = first.waitReady();
  ASSERT_TRUE(window);
  // Another program's window over part of it.
  const std::uint32_t other = display->openWindowOnTop(QRect(window->geometry.topLeft(), QSize(300, 200)));
  ASSERT_NE(other, 0u);
  ASSERT_FALSE(display->isOnTop(window->id));

  HostRun second(x11Environment());
  EXPECT_EQ(second.waitExit(), 0) << second.err().toStdString();
  EXPECT_FALSE(second.out().contains("stand-in:")) << "the second launch started App: " << second.out().toStdString();
  // Raised above the other. Whether it also gets the keyboard is the window
  // manager's call (focus-stealing prevention); this display runs none.
  EXPECT_TRUE(eventually([&] { return display->isOnTop(window->id); }));

  ASSERT_TRUE(first.running());
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0) << first.err().toStdString();
  EXPECT_TRUE(saved());
}

// The first never answers its quit request, so it lets go of the store only
// after the 2.5 s fallback; the second is launched inside that time.
TEST_F(SingleInstanceTest, ALaunchWhileTheFirstQuitsStartsOnceTheFirstHasEnded) {
  HostRun first(environment(true));
  ASSERT_TRUE(first.waitReady());
  first.signal(SIGTERM);
  ASSERT_TRUE(first.waitOutput("stand-in: quit requested"));

  HostRun second(environment());
  ASSERT_TRUE(second.waitReady()) << second.err().toStdString();
  EXPECT_FALSE(second.out().contains("stand-in: another App is running")) << "both ran on one store";
  EXPECT_EQ(first.waitExit(), 0) << first.err().toStdString();

  second.signal(SIGTERM);
  EXPECT_EQ(second.waitExit(), 0) << second.err().toStdString();
  EXPECT_TRUE(saved());
}

// The keyring belongs to the session, so a launch on it with a store of
// its own must still wait for a quitting first instance: its free lock
// proves nothing.
TEST_F(SingleInstanceTest, ALaunchWithAnotherStoreWhileTheFirstOnItsSessionQuitsStartsOnceTheFirstHasEnded) {
  HostRun first(environment(true));
  ASSERT_TRUE(first.waitReady());
  first.signal(SIGTERM);
  ASSERT_TRUE(first.waitOutput("stand-in: quit requested"));

  ASSERT_TRUE(QDir().mkpath(config.filePath("other-data")));
  auto otherStore = environment();
  otherStore.insert("XDG_DATA_HOME", config.filePath("other-data"));
  HostRun second(otherStore);
  ASSERT_TRUE(second.waitReady()) << second.err().toStdString();
  EXPECT_FALSE(second.out().contains("stand-in: another App is running")) << "both ran on one session";
  EXPECT_EQ(first.waitExit(), 0) << first.err().toStdString();

  second.signal(SIGTERM);
  EXPECT_EQ(second.waitExit(), 0) << second.err().toStdString();
  EXPECT_TRUE(saved());
}

// A first instance that holds the session's name but cannot answer (stopped
// here) keeps every launch on that session out, whatever its store: after
// the host's 30 s wait the launch says who holds the name and exits.
TEST_F(SingleInstanceTest, ALaunchWithAnotherStoreBesideAnInstanceThatDoesNotAnswerExitsWithoutStarting) {
  HostRun first(environment());
  ASSERT_TRUE(first.waitReady());
  first.signal(SIGSTOP);

  ASSERT_TRUE(QDir().mkpath(config.filePath("other-data")));
  auto otherStore = environment();
  otherStore.insert("XDG_DATA_HOME", config.filePath("other-data"));
  HostRun second(otherStore);
  EXPECT_EQ(second.waitExit(60000), 1) << second.err().toStdString();
  EXPECT_FALSE(second.out().contains("stand-in:")) << "the launch started App: " << second.out().toStdString();
  const QString holder =
      QStringLiteral("another instance on this session (process %1) holds the name ai.orvel.app").arg(first.pid());
  EXPECT_TRUE(second.err().contains(holder)) << second.err().toStdString();

  first.signal(SIGCONT);
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0) << first.err().toStdString();
  EXPECT_TRUE(saved());
}

TEST_F(SingleInstanceTest, ALockLeftByAKilledInstanceDoesNotBlockTheNextStart) {
  {
    HostRun first(environment());
    ASSERT_TRUE(first.waitReady());
    first.signal(SIGKILL);
    EXPECT_EQ(first.waitExit(), -1);
  }
  // Its lock and its socket are left behind.
  const QDir runtime(dataHome());
  ASSERT_EQ(runtime.entryList({"*.lock"}, QDir::Files).size(), 1) << runtime.entryList().join(' ').toStdString();
  ASSERT_EQ(runtime.entryList({"*.socket"}, QDir::System).size(), 1) << runtime.entryList().join(' ').toStdString();
  QFile::remove(config.filePath("alive"));

  HostRun next(environment());
  ASSERT_TRUE(next.waitReady()) << next.err().toStdString();
  next.signal(SIGTERM);
  EXPECT_EQ(next.waitExit(), 0) << next.err().toStdString();
  EXPECT_TRUE(saved());
  // A quit lets go of both.
  EXPECT_TRUE(runtime.entryList({"*.lock", "*.socket"}, QDir::Files | QDir::System).isEmpty())
      << runtime.entryList().join(' ').toStdString();
}

// The keyring belongs to the session: a launch on the same bus is a second
// writer of it whatever folders it was given, and one on the same data
// folder is a second writer of its files whatever bus it is on.
TEST_F(SingleInstanceTest, ASecondLaunchOnTheSameSessionOrStoreHandsOverWhateverItsFolders) {
  HostRun first(environment());
  ASSERT_TRUE(first.waitReady());
  const QString openRuntime = config.filePath("open-run");
  ASSERT_TRUE(QDir().mkpath(openRuntime));
  ASSERT_TRUE(QFile::setPermissions(openRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
  ASSERT_TRUE(QDir().mkpath(config.filePath("other-run")) && QDir().mkpath(config.filePath("other-data")));
  PrivateSessionBus otherBus;
  ASSERT_FALSE(otherBus.address().isEmpty());

  struct Case {
    const char *name;
    std::function<void(QProcessEnvironment &)> change;
  };
  const Case cases[] = {
      {"no runtime folder", [](QProcessEnvironment &env) { env.remove("XDG_RUNTIME_DIR"); }},
      {"another runtime folder", [&](QProcessEnvironment &env) { env.insert("XDG_RUNTIME_DIR", config.filePath("other-run")); }},
      {"a runtime folder of mode 0755", [&](QProcessEnvironment &env) { env.insert("XDG_RUNTIME_DIR", openRuntime); }},
      {"another data folder on the same session",
       [&](QProcessEnvironment &env) {
         env.remove("XDG_RUNTIME_DIR");
         env.insert("XDG_DATA_HOME", config.filePath("other-data"));
       }},
      {"the same data folder on another session",
       [&](QProcessEnvironment &env) {
         env.remove("XDG_RUNTIME_DIR");
         env.insert("DBUS_SESSION_BUS_ADDRESS", otherBus.address());
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment();
    c.change(env);
    HostRun second(env);
    EXPECT_EQ(second.waitExit(), 0) << second.err().toStdString();
    EXPECT_FALSE(second.out().contains("stand-in:")) << "the second launch started App: " << second.out().toStdString();
    EXPECT_TRUE(first.running());
  }
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0) << first.err().toStdString();
}

// Without a session bus and without a data folder it may lock, nothing
// keeps a second writer away: the launch says so and does not start.
TEST_F(SingleInstanceTest, ALaunchThatCanReachNoGuardRefusesToStart) {
  // A folder under a plain file cannot be made, by root either.
  QFile plain(config.filePath("plain-file"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  auto env = environment();
  env.insert("XDG_DATA_HOME", config.filePath("plain-file/data"));
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + config.filePath("no-bus-here"));
  HostRun launch(env);
  EXPECT_EQ(launch.waitExit(), 1);
  EXPECT_FALSE(launch.out().contains("stand-in:")) << launch.out().toStdString();
  EXPECT_TRUE(launch.err().contains("not starting")) << launch.err().toStdString();
}

// Test suites that each run the app in a session and data folder of their
// own run side by side.
TEST_F(SingleInstanceTest, InstancesOnDifferentSessionsAndStoresRunSideBySide) {
  HostRun first(environment());
  ASSERT_TRUE(first.waitReady());
  PrivateSessionBus otherBus;
  auto otherStore = environment();
  ASSERT_TRUE(QDir().mkpath(config.filePath("other-data")));
  otherStore.insert("XDG_DATA_HOME", config.filePath("other-data"));
  otherStore.insert("DBUS_SESSION_BUS_ADDRESS", otherBus.address());
  otherStore.insert("ORVEL_STAND_IN_ALIVE", config.filePath("other-alive"));
  HostRun second(otherStore);
  ASSERT_TRUE(second.waitReady()) << second.err().toStdString();
  EXPECT_TRUE(first.running());
  for (HostRun *host : {&first, &second}) {
    host->signal(SIGTERM);
    EXPECT_EQ(host->waitExit(), 0) << host->err().toStdString();
  }
}

} // namespace
} // namespace orvel
