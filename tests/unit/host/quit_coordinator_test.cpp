// The host's quit handshake on virtual time, with a fake App end.
#include "quit_coordinator.h"

#include "platform/channels/in_process_messenger.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace orvel {
namespace {

// A fake app end that records each call. With answerAfter set, it answers success after that much
// virtual time; otherwise it keeps the result in pending and never answers.
class QuitCoordinatorTest : public test::VirtualTimeTest {
protected:
  QuitCoordinatorTest() {
    app.setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
      calls.push_back(call);
      // The lambda captures result by value, so it can be answered after the handler has returned.
      if (answerAfter) time.timers().start(*answerAfter, [result] { result.success(); });
      else pending.push_back(result); // never answered
    });
  }

  // Each advance also pumps events, so replies and fired timers reach the coordinator.
  void advance(int ms) {
    time.advance(std::chrono::milliseconds(ms));
    test::pumpEvents();
  }

  InProcessMessenger messenger;
  MethodChannel app{messenger.appEnd(), "app/lifecycle"};
  std::vector<qint64> quits;
  // The quit callback records the virtual time it ran, so tests check both how often and when it
  // quit.
  QuitCoordinator coordinator{messenger.hostEnd(), time.timers(), [this] { quits.push_back(time.nowMillis()); }};
  std::optional<std::chrono::milliseconds> answerAfter;
  std::vector<MethodCall> calls;
  std::vector<MethodResult> pending;
};

TEST_F(QuitCoordinatorTest, QuitsOnceWhenAppAnswersAndTheFallbackDoesNothingLater) {
  answerAfter = std::chrono::milliseconds(300);
  coordinator.request();
  test::pumpEvents();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (MethodCall{"onSystemShutdown", {}}));
  advance(299);
  EXPECT_TRUE(quits.empty());
  advance(1);
  // The quit comes at 300 ms, when the answer lands. The 2500 ms fallback later runs no second
  // quit.
  EXPECT_EQ(quits, std::vector<qint64>({300}));
  advance(5000);
  EXPECT_EQ(quits.size(), 1u);
  EXPECT_TRUE(coordinator.isFinished());
}

TEST_F(QuitCoordinatorTest, QuitsAfterTwoAndAHalfSecondsWhenAppNeverAnswers) {
  coordinator.request();
  test::pumpEvents();
  advance(2499);
  EXPECT_TRUE(quits.empty());
  advance(1);
  EXPECT_EQ(quits, std::vector<qint64>({2500}));
  // A late answer changes nothing.
  for (const auto &result : pending) result.success();
  test::pumpEvents();
  EXPECT_EQ(quits.size(), 1u);
}

TEST_F(QuitCoordinatorTest, LaterRequestsJoinTheFirst) {
  coordinator.request();
  advance(1000);
  // Requests made at 1000 ms send no second call and do not restart the fallback: the quit still
  // comes at 2500 ms.
  coordinator.request(); // a second signal, the window closed meanwhile...
  coordinator.request();
  advance(1500);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(quits, std::vector<qint64>({2500}));
  coordinator.request();
  advance(5000);
  EXPECT_EQ(quits.size(), 1u);
}

TEST_F(QuitCoordinatorTest, AppWithoutAHandlerCountsAsAnAnswer) {
  // With no handler on the app end, the call returns at once and the quit runs at 0 ms.
  app.setMethodCallHandler({});
  coordinator.request();
  test::pumpEvents();
  EXPECT_EQ(quits, std::vector<qint64>({0}));
}

TEST_F(QuitCoordinatorTest, RequestAndWaitReturnsOnlyOnceTheQuitHasRun) {
  answerAfter = std::chrono::milliseconds(300);
  // The event loop of the wait is driven from a timer of the real loop.
  QTimer driver;
  // requestAndWait blocks the test in its own event loop, so virtual time is moved from a real 1
  // ms timer, 50 ms per tick, until the 300 ms answer lands.
  QObject::connect(&driver, &QTimer::timeout, [this] { time.advance(std::chrono::milliseconds(50)); });
  driver.start(1);
  coordinator.requestAndWait();
  EXPECT_EQ(quits, std::vector<qint64>({300}));
  coordinator.requestAndWait(); // already done: returns at once
  EXPECT_EQ(quits.size(), 1u);
}

} // namespace
} // namespace orvel
