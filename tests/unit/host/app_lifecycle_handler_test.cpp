// App's answer to "app/lifecycle" on virtual time, called from the host end.
#include "core/errors.h"
#include "platform/channels/in_process_messenger.h"
#include "platform/host_channels/app_lifecycle_handler.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvel {
namespace {

// Every Qt log message of a test. The fixture clears it on construction, so each test sees only
// its own lines.
QStringList g_messages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message) { g_messages << message; }

class AppLifecycleHandlerTest : public test::VirtualTimeTest {
protected:
  AppLifecycleHandlerTest() {
    g_messages.clear();
    // The previous handler is kept so the destructor can put it back; otherwise later tests would
    // keep logging into this list.
    _previous = qInstallMessageHandler(recordMessage);
  }
  ~AppLifecycleHandlerTest() override { qInstallMessageHandler(_previous); }

  void call(const QString &method) {
    // The answer is stored with the virtual time it arrived, so tests can check when the handler
    // replied as well as what it replied.
    host.invokeMethod(method, {}, [this](const MethodResponse &response) {
      answer = response;
      answeredAt = time.nowMillis();
    });
    // After this pump the call has reached the app end and the save has begun; a save that sleeps
    // still waits on virtual time.
    test::pumpEvents();
  }

  // The handler sits in an optional so each test can build it with its own save hook once the
  // fixture exists.
  void start(AppLifecycleHandler::SaveHook save) { handler.emplace(messenger.appEnd(), std::move(save), time.timers()); }

  InProcessMessenger messenger;
  MethodChannel host{messenger.hostEnd(), "app/lifecycle"};
  std::optional<AppLifecycleHandler> handler;
  std::optional<MethodResponse> answer;
  qint64 answeredAt = -1;
  int saves = 0;
  bool saved = false;

private:
  QtMessageHandler _previous = nullptr;
};

TEST_F(AppLifecycleHandlerTest, AnswersNilOnceTheSaveHasFinished) {
  start([this]() -> QCoro::Task<void> {
    ++saves;
    co_await sleepFor(std::chrono::milliseconds(200));
    saved = true;
  });
  call("onSystemShutdown");
  EXPECT_EQ(saves, 1);
  time.advance(std::chrono::milliseconds(199));
  test::pumpEvents();
  EXPECT_FALSE(answer.has_value());
  time.advance(std::chrono::milliseconds(1));
  test::pumpEvents();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(saved);
  EXPECT_EQ(*answer, MethodResponse::success({}));
  EXPECT_EQ(answeredAt, 200);
  // A save that ends in time logs no failure line.
  EXPECT_TRUE(g_messages.filter("shutdown save failed").isEmpty()) << g_messages.join('\n').toStdString();
}

// A slow machine: the save runs past the bound. The delay is logged at the
// bound, and the answer waits for the save, so the host keeps the process
// while the record is written (the host's own limit ends a save that hangs).
TEST_F(AppLifecycleHandlerTest, ASaveThatRunsLateIsLoggedAtOneSecondAndAnsweredWhenItEnds) {
  start([this]() -> QCoro::Task<void> {
    co_await sleepFor(std::chrono::milliseconds(1800));
    saved = true;
  });
  call("onSystemShutdown");
  time.advance(std::chrono::milliseconds(999));
  test::pumpEvents();
  // Nothing is logged before the 1000 ms bound.
  EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join('\n').toStdString();
  time.advance(std::chrono::milliseconds(1));
  test::pumpEvents();
  ASSERT_EQ(g_messages.size(), 1) << g_messages.join('\n').toStdString();
  EXPECT_EQ(g_messages[0], "main: macOS shutdown save failed: TimeoutException: the save did not finish within 1 second");
  EXPECT_FALSE(answer.has_value());
  // Another 799 + 1 ms: the answer comes at 1800 ms, when the save's own sleep ends, not at the
  // bound.
  time.advance(std::chrono::milliseconds(799));
  test::pumpEvents();
  EXPECT_FALSE(answer.has_value());
  time.advance(std::chrono::milliseconds(1));
  test::pumpEvents();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(saved);
  EXPECT_EQ(*answer, MethodResponse::success({}));
  EXPECT_EQ(answeredAt, 1800);
  // The late save that then finishes adds no second line.
  EXPECT_EQ(g_messages.size(), 1);
}

TEST_F(AppLifecycleHandlerTest, ASaveThatFailsIsLoggedAndStillAnsweredNil) {
  start([]() -> QCoro::Task<void> {
    co_await sleepFor(std::chrono::milliseconds(10));
    // A throwing save is logged with its exception type and text, and the host still gets a
    // success answer.
    throw Exception("disk full");
  });
  call("onSystemShutdown");
  time.advance(std::chrono::milliseconds(10));
  test::pumpEvents();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, MethodResponse::success({}));
  EXPECT_EQ(g_messages, QStringList({"main: macOS shutdown save failed: Exception: disk full"}));
}

TEST_F(AppLifecycleHandlerTest, OtherMethodsAreAnsweredNilAndSaveNothing) {
  start([this]() -> QCoro::Task<void> {
    ++saves;
    co_return;
  });
  call("onResume");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, MethodResponse::success({}));
  // Only onSystemShutdown runs the save hook.
  EXPECT_EQ(saves, 0);
}

} // namespace
} // namespace orvel
