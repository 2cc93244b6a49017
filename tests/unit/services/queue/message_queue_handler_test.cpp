/*
 * Checks how MessageQueueHandler sends streaming messages one at a time on virtual time: retries
 * with growing delays under one request id, the user-facing error texts, model fall-back for the
 * claude type with the user's preference restored, and what ends a message when the user stops,
 * the caller leaves or the queue is disposed. Most tests give the queue a ScriptedService whose
 * calls each play the next AttemptScript entry, and read the caller's side through a
 * StreamCollector. TearDown disposes the queue, closes every recorded call and moves time on two
 * hours so pending delays and loops finish. Two tests put the real AnthropicService behind a
 * FakeHttpServer through a proxy config.
 */
#include "services/queue/message_queue_handler.h"

#include "services/api/anthropic_service.h"
#include "services/api/api_proxy_config.h"
#include "support/category_log.h"
#include "support/fake_http_server.h"
#include "support/virtual_time.h"
#include "unit/services/api/scripted_service.h"
#include "support/stream_collector.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Each attempt follows the next script entry: pieces, then an error or the end.
struct AttemptScript {
  // With all defaults an entry adds nothing and closes the stream at once, ending that attempt
  // with an empty reply.
  AttemptScript(QStringList p = {}, QString e = {}, bool h = false) : pieces(std::move(p)), error(std::move(e)), hold(h) {}
  QStringList pieces;
  QString error; // empty: the stream ends
  bool hold;     // leave the stream open for the test
};

// Supplies a fixed fall-back list of claude model ids to the queue.
class FixedFallbacks : public ClaudeFallbackSource {
public:
  explicit FixedFallbacks(QStringList ids) : _ids(std::move(ids)) {}
  QStringList fallbackModelIds() const override { return _ids; }

private:
  QStringList _ids;
};

class QueueTest : public VirtualTimeTest {
protected:
  // The queue is disposed first, then every scripted call is closed and its service disposed; the
  // two-hour advance and the pump let any retry delay fire and any loop still waiting run out.
  void TearDown() override {
    queue.dispose();
    for (auto &s : services) {
      for (auto &call : s->calls) call->controller->close();
      s->dispose();
    }
    time.advance(std::chrono::hours(2));
    pumpEvents();
  }

  // The plan and its index live in shared pointers, so the script keeps its place across calls:
  // call n plays entry n, and a call past the end is closed with nothing sent.
  std::shared_ptr<ScriptedService> scripted(std::vector<AttemptScript> attempts, AIServiceType type = AIServiceType::chatGPT) {
    auto s = std::make_shared<ScriptedService>(type);
    auto plan = std::make_shared<std::vector<AttemptScript>>(std::move(attempts));
    auto index = std::make_shared<std::size_t>(0);
    s->script = [plan, index](ScriptedService::Call &call) {
      if (*index >= plan->size()) {
        call.controller->close();
        return;
      }
      // The entry is copied before the index moves on, so each call plays exactly one entry.
      const AttemptScript step = (*plan)[(*index)++];
      for (const QString &p : step.pieces) call.controller->add(p);
      // A held stream is neither failed nor closed here; the test ends it through
      // lastCall()->controller.
      if (step.hold) return;
      // The error goes out before the close, so the queue sees the failure as the end of that
      // attempt.
      if (!step.error.isEmpty()) call.controller->addError(Exception(step.error));
      call.controller->close();
    };
    services.push_back(s);
    return s;
  }

  // Sends to conversation conv with an empty fourth argument; onReset is called each time the
  // queue starts the reply over.
  std::unique_ptr<StreamCollector> enqueue(const std::shared_ptr<ApiServiceBase> &service, const QString &message = "hi",
                                           std::function<void()> onReset = {}) {
    return std::make_unique<StreamCollector>(queue.enqueueStreamingMessage(message, service, "conv", {}, std::move(onReset)));
  }

  // Built on the virtual timers, so retry delays only pass when the test advances time.
  MessageQueueHandler queue{time.timers()};
  std::vector<std::shared_ptr<ScriptedService>> services;
};

} // namespace

TEST_F(QueueTest, RunsOneAtATimeAndEachCallerGetsOnlyItsPieces) {
  auto first = scripted({{{"1a"}, {}, /*hold=*/true}});
  auto second = scripted({{{"2a", "2b"}}});
  int changes = 0;
  QObject::connect(&queue, &MessageQueueHandler::changed, [&] { ++changes; });
  auto a = enqueue(first, "one");
  auto b = enqueue(second, "two");
  // The queue length of two counts the running message as well as the waiting one.
  pumpEvents();
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_TRUE(second->calls.empty()) << "the second waits for the first";
  EXPECT_TRUE(queue.isProcessing());
  EXPECT_EQ(queue.queueLength(), 2);

  // Finishing the held call is what lets the queue start the second message.
  first->lastCall()->controller->add("1b");
  first->lastCall()->controller->close();
  ASSERT_TRUE(b->waitDone());
  EXPECT_EQ(a->pieces(), (QStringList{"1a", "1b"}));
  EXPECT_EQ(b->pieces(), (QStringList{"2a", "2b"}));
  EXPECT_TRUE(a->done());
  EXPECT_EQ(second->lastCall()->message, "two");
  EXPECT_FALSE(queue.isProcessing());
  EXPECT_EQ(queue.queueLength(), 0);
  EXPECT_EQ(queue.openChannelCount(), 0);
  EXPECT_GE(changes, 4);
}

TEST_F(QueueTest, RetriesAfterOneTwoAndFourSecondsWithTheSameRequestId) {
  // Four failing entries: the first attempt and three retries, each with a 500, which counts as
  // retryable.
  auto service = scripted({{{"x"}, "Exception: boom (500)"},
                           {{}, "Exception: boom (500)"},
                           {{}, "Exception: boom (500)"},
                           {{}, "Exception: boom (500)"}});
  int resets = 0;
  auto c = enqueue(service, "hi", [&] { ++resets; });
  pumpEvents();
  const std::vector<std::chrono::milliseconds> waits = {1000ms, 2000ms, 4000ms};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(service->calls.size(), i + 1);
    // One millisecond short of each delay no new call exists; the last millisecond plus a pump
    // starts it, so the calls fall at 1000, 3000 and 7000 ms after the first failure.
    time.advance(waits[i] - 1ms);
    EXPECT_EQ(service->calls.size(), i + 1) << "not before the delay";
    time.advance(1ms);
    pumpEvents();
  }
  ASSERT_TRUE(c->waitDone());
  ASSERT_EQ(service->calls.size(), 4u);
  for (auto &call : service->calls) EXPECT_EQ(call->requestId, service->calls[0]->requestId);
  // The collector still holds x from the first attempt although resets ran; the queue then sends
  // its own final error piece in place of the error.
  EXPECT_EQ(c->pieces(), (QStringList{"x", "ERROR: Server error. Please try again."}));
  EXPECT_TRUE(c->errors().isEmpty()) << "a failure never reaches the caller as an error";
  EXPECT_EQ(resets, 3) << "every retry starts from nothing";
}

TEST_F(QueueTest, RetryDropsTheFailedAttemptsText) {
  // The first attempt sends part of an answer and fails with a connection reset, which the queue
  // retries.
  auto service = scripted({{{"half an ans"}, "Exception: connection reset"}, {{"the whole answer"}}});
  QStringList transcript;
  auto sink = std::make_shared<QString>();
  // The reset callback clears the sink, so text from a failed attempt is dropped before the
  // retry's text arrives.
  Stream<QString> stream = queue.enqueueStreamingMessage("hi", service, "conv", {}, [sink] { sink->clear(); });
  Subscription sub = stream.listen([sink](const QString &p) { *sink += p; });
  pumpEvents();
  // One second is the first retry delay.
  time.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return service->calls.size() == 2 && !queue.isProcessing(); }));
  pumpEvents();
  EXPECT_EQ(*sink, "the whole answer");
}

// Only the queue's own final failure is flagged, whether it ends at once or
// after the retries; reply text that looks like one is not.
TEST_F(QueueTest, TheFinalFailurePieceAloneCarriesTheFailureFlag) {
  struct Case {
    const char *name;
    std::vector<AttemptScript> attempts;
    // Each pair is the chunk text and whether the queue marked it as its failure.
    std::vector<std::pair<QString, bool>> expected; // chunk, isFailure
  };
  const std::vector<Case> cases = {
      {"not retryable",
       {{{"half"}, "Exception: bad (400)"}},
       {{"half", false}, {"ERROR: Invalid request. Please try again.", true}}},
      {"retries exhausted",
       {{{}, "Exception: boom (500)"},
        {{}, "Exception: boom (500)"},
        {{}, "Exception: boom (500)"},
        {{}, "Exception: boom (500)"}},
       {{"ERROR: Server error. Please try again.", true}}},
      {"a reply that ends in ERROR: text", {{{"Log:\n", "ERROR: disk full"}}}, {{"Log:\n", false}, {"ERROR: disk full", false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto service = scripted(c.attempts);
    auto got = std::make_shared<std::vector<std::pair<QString, bool>>>();
    auto done = std::make_shared<bool>(false);
    Subscription sub =
        queue.enqueueStreamingResponses("hi", service, "conv", {})
            .listen([got](const StreamingResponse &r) { got->emplace_back(r.chunk, r.isFailure); }, {}, [done] { *done = true; });
    // Up to ten one-second steps, enough for the 1 + 2 + 4 = 7 seconds of retry delays in the
    // exhausted case.
    for (int i = 0; i < 10 && !*done; ++i) {
      pumpEvents();
      time.advance(1s);
    }
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // In the third case the reply's own ERROR: text arrives unflagged, since that attempt ended
    // normally.
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(QueueTest, NonRetryableErrorsEndAtOnce) {
  struct Case {
    QString error;
    QString piece;
  };
  // A 401, a 403 with app_check_failed, a 400 and a bare unauthenticated each end after one call,
  // each with its own user-facing text.
  const std::vector<Case> cases = {
      {"Exception: Authentication failed. Please sign out and sign back in, or check your API key (401)",
       "ERROR: Authentication failed. Please sign out and sign back in."},
      {"Exception: forbidden (403) app_check_failed", "ERROR: App verification failed. Please update the app and try again."},
      {"Exception: bad (400)", "ERROR: Invalid request. Please try again."},
      {"Exception: unauthenticated", "ERROR: Failed to get response. Please try again later."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    auto service = scripted({{{}, c.error}});
    auto out = enqueue(service);
    ASSERT_TRUE(out->waitDone());
    EXPECT_EQ(out->pieces(), QStringList{c.piece});
    EXPECT_EQ(service->calls.size(), 1u);
  }
}

TEST_F(QueueTest, ClaudeFallsBackPastTheFailedModelAndRestoresThePreference) {
  queue.setClaudeModelService(std::make_shared<FixedFallbacks>(QStringList{"claude-sonnet-4-6", "claude-haiku-4-5-20251001"}));
  // The first attempt fails with a 400 that names an unavailable model, which sends the queue to
  // the next fall-back candidate.
  auto claude = scripted({{{"par"}, "Exception: Invalid request - the model may not be available (400)"}, {{"from haiku"}}},
                         AIServiceType::claude);
  // With no preference set, the first attempt uses the first fall-back id.
  claude->service().setPreferredModelId(std::nullopt);
  int resets = 0;
  auto out = enqueue(claude, "hi", [&] { ++resets; });
  ASSERT_TRUE(out->waitDone());
  ASSERT_EQ(claude->calls.size(), 2u);
  EXPECT_EQ(claude->calls[0]->model, "claude-sonnet-4-6");
  EXPECT_EQ(claude->calls[1]->model, "claude-haiku-4-5-20251001") << "the failed model is skipped";
  // The fall-back keeps the request id of the first attempt and resets the reply once.
  EXPECT_EQ(claude->calls[1]->requestId, claude->calls[0]->requestId);
  EXPECT_EQ(resets, 1);
  // par stays in the collector, which ignores the reset; the reply continues with the second
  // model's text.
  EXPECT_EQ(out->pieces(), (QStringList{"par", "from haiku"}));
  EXPECT_FALSE(claude->service().preferredModelId().has_value()) << "the user's choice is kept";

  // Every candidate fails: the message takes the retry rules with its own error ((400): none).
  auto stuck = scripted({{{}, "Exception: model not found (404)"},
                         {{}, "Exception: model not found (404)"},
                         {{}, "Exception: model not found (404)"}},
                        AIServiceType::claude);
  // Three 404 entries: the custom preference fails, then each of the two fall-back ids fails in
  // turn.
  stuck->service().setPreferredModelId(QString("claude-custom"));
  auto failed = enqueue(stuck);
  // The preference is restored once the last candidate's attempt has ended, not when it starts.
  ASSERT_TRUE(waitUntil([&] { return stuck->calls.size() >= 3 && !queue.currentMessageId(); }));
  EXPECT_EQ(stuck->calls[1]->model, "claude-sonnet-4-6");
  EXPECT_EQ(stuck->calls[2]->model, "claude-haiku-4-5-20251001");
  // After the last candidate's attempt ends, the preference is back to claude-custom.
  EXPECT_EQ(stuck->service().preferredModelId(), QString("claude-custom"));
}

TEST_F(QueueTest, CancelDuringAStreamEndsEveryDroppedStream) {
  auto running = scripted({{{"a"}, {}, true}});
  auto waiting = scripted({{{"never"}}});
  auto first = enqueue(running);
  auto second = enqueue(waiting);
  ASSERT_TRUE(waitUntil([&] { return first->pieces().size() == 1; }));
  // Cancelling while the first call is held ends both streams; the waiting message is dropped
  // without ever calling its service.
  queue.cancelCurrentStream();
  ASSERT_TRUE(first->waitDone());
  ASSERT_TRUE(second->waitDone());
  EXPECT_EQ(first->pieces(), QStringList{"a"});
  EXPECT_TRUE(second->pieces().isEmpty());
  EXPECT_TRUE(running->isCancelled());
  EXPECT_TRUE(running->lastCall()->cancelled);
  EXPECT_TRUE(waiting->calls.empty());
  EXPECT_EQ(queue.queueLength(), 0);
  EXPECT_FALSE(queue.isProcessing());
  EXPECT_EQ(queue.openChannelCount(), 0);
}

TEST_F(QueueTest, CancelDuringARetryWaitEndsTheStreamAndLaterSendsRun) {
  auto flaky = scripted({{{}, "Exception: upstream_unavailable (503)"}, {{"too late"}}});
  auto out = enqueue(flaky);
  // This waits until the first attempt has failed and no message is current, which is the gap
  // while the retry delay runs.
  ASSERT_TRUE(waitUntil([&] { return flaky->calls.size() == 1 && !queue.currentMessageId(); }));
  queue.cancelCurrentStream(); // the message waits for its retry
  ASSERT_TRUE(out->waitDone());
  EXPECT_TRUE(out->pieces().isEmpty());

  // The old loop wakes after its delay and must not run alongside the new one.
  auto next = scripted({{{"fresh"}, {}, true}});
  // A new message is sent while the cancelled one's one-second delay is still pending.
  auto later = enqueue(next, "again");
  pumpEvents();
  // The old delay expires here; the checks below show it neither retries nor takes over from the
  // new message.
  time.advance(1s);
  pumpEvents();
  EXPECT_EQ(flaky->calls.size(), 1u) << "nothing of the cancelled message is retried";
  ASSERT_EQ(next->calls.size(), 1u);
  EXPECT_TRUE(queue.isProcessing());
  next->lastCall()->controller->close();
  ASSERT_TRUE(later->waitDone());
  EXPECT_EQ(later->pieces(), QStringList{"fresh"});
  EXPECT_FALSE(queue.isProcessing());
}

TEST_F(QueueTest, StaleLoopStopsAfterCancelAndRestart) {
  auto slow = scripted({{{"a"}, {}, true}});
  auto first = enqueue(slow);
  ASSERT_TRUE(waitUntil([&] { return first->pieces().size() == 1; }));
  // The held first message is cancelled, then a new held message and one more behind it are
  // queued.
  queue.cancelCurrentStream();
  auto fresh = scripted({{{"b"}, {}, true}});
  auto second = enqueue(fresh);
  auto third = scripted({{{"c"}}});
  auto queued = enqueue(third);
  pumpEvents();
  // The cancelled attempt settling late must not advance the new loop.
  slow->lastCall()->controller->close();
  pumpEvents();
  // Closing the cancelled call late must not let the third message start while the second is still
  // held.
  EXPECT_TRUE(third->calls.empty());
  // The second message is still the current one.
  EXPECT_EQ(queue.currentMessageId().has_value(), true);
  fresh->lastCall()->controller->close();
  ASSERT_TRUE(queued->waitDone());
  EXPECT_EQ(second->pieces(), QStringList{"b"});
  EXPECT_EQ(queued->pieces(), QStringList{"c"});
  EXPECT_EQ(third->calls.size(), 1u);
}

TEST_F(QueueTest, ACallerThatLeavesStopsItsRequestAndItsQueuedOnesNeverGoOut) {
  auto running = scripted({{{"a"}, {}, true}});
  auto waiting = scripted({{{"never"}}});
  auto next = scripted({{{"next"}}});
  auto out = enqueue(running);
  auto dropped = enqueue(waiting);
  auto kept = enqueue(next, "later");
  ASSERT_TRUE(waitUntil([&] { return out->pieces().size() == 1; }));
  // The queued message's caller leaves first, then the running one's, while the third caller stays
  // subscribed.
  dropped->cancel();
  out->cancel();
  EXPECT_TRUE(running->lastCall()->cancelled) << "nobody takes the reply: its request stops";
  ASSERT_TRUE(kept->waitDone());
  EXPECT_EQ(kept->pieces(), QStringList{"next"});
  EXPECT_TRUE(waiting->calls.empty()) << "a message whose caller left never goes out";
  EXPECT_EQ(out->pieces(), QStringList{"a"});
  EXPECT_EQ(running->calls.size(), 1u) << "and is not retried";
  EXPECT_EQ(queue.openChannelCount(), 0);
}

TEST_F(QueueTest, ACallerThatLeavesDuringAClaudeFallbackEndsTheMessage) {
  queue.setClaudeModelService(std::make_shared<FixedFallbacks>(QStringList{"claude-sonnet-4-6", "claude-haiku-4-5-20251001"}));
  // The custom preference fails with a 404, the first fall-back is held, and a third entry stands
  // ready for the next candidate.
  auto claude = scripted({{{}, "Exception: model not found (404)"}, {{"x"}, {}, true}, {{"never"}}}, AIServiceType::claude);
  claude->service().setPreferredModelId(QString("claude-custom"));
  auto out = enqueue(claude);
  ASSERT_TRUE(waitUntil([&] { return out->pieces().size() == 1; }));
  out->cancel();
  // Ten seconds passes any retry delay, so a retry or a further candidate would show up in the
  // call count.
  time.advance(10s);
  pumpEvents();
  EXPECT_EQ(claude->calls.size(), 2u) << "no further candidate and no retry";
  // Leaving during a fall-back also puts the preference back.
  EXPECT_EQ(claude->service().preferredModelId(), QString("claude-custom"));
  EXPECT_EQ(queue.queueLength(), 0);
  EXPECT_FALSE(queue.isProcessing());
}

TEST_F(QueueTest, ACallerThatLeavesDuringTheRetryWaitIsNotRetried) {
  auto flaky = scripted({{{}, "Exception: upstream_unavailable (503)"}, {{"too late"}}});
  auto out = enqueue(flaky);
  ASSERT_TRUE(waitUntil([&] { return flaky->calls.size() == 1 && !queue.currentMessageId(); }));
  out->cancel();
  // Five seconds is well past the one-second delay the message was waiting on.
  time.advance(5s);
  pumpEvents();
  EXPECT_EQ(flaky->calls.size(), 1u);
  EXPECT_EQ(queue.queueLength(), 0);
}

TEST_F(QueueTest, MessagesQueuedInOneMillisecondGetDistinctIds) {
  auto a = scripted({{{"a"}, {}, true}});
  auto b = scripted({{{"b"}}});
  auto first = enqueue(a);
  // Read while the first message runs, since its call is held.
  const QString firstId = *queue.currentMessageId();
  // The plain form is conv, an underscore and the virtual wall-clock millis; the second message,
  // enqueued in the same millisecond, must get a different id.
  const QString expected = "conv_" + QString::number(time.timers().clock().wallMillis());
  EXPECT_EQ(firstId, expected) << "the first keeps the plain form";
  auto second = enqueue(b);
  // Both callers have open channels: the running message and the waiting one.
  EXPECT_EQ(queue.openChannelCount(), 2);
  a->lastCall()->controller->close();
  ASSERT_TRUE(second->waitDone());
  EXPECT_EQ(first->pieces(), QStringList{"a"});
  EXPECT_EQ(second->pieces(), QStringList{"b"});
}

TEST_F(QueueTest, DisposeEndsOpenStreams) {
  auto service = scripted({{{"a"}, {}, true}});
  auto out = enqueue(service);
  ASSERT_TRUE(waitUntil([&] { return out->pieces().size() == 1; }));
  // Disposing while a call is held still ends the caller's stream and closes every channel.
  queue.dispose();
  ASSERT_TRUE(out->waitDone());
  EXPECT_EQ(queue.openChannelCount(), 0);
}

TEST(QueueErrorText, UserFacingTable) {
  // Each error text maps to one message: a 400 naming an unavailable model gets the model message
  // while a plain 400 gets the invalid-request one, and a 504 counts as a timeout just like the
  // stream timeout.
  const std::vector<std::pair<QString, QString>> cases = {
      {"OpenAI stream returned no content (empty_stream)", "No response received. Please try again."},
      {"account_suspended", "Your account has been suspended. Please contact support."},
      {"Server said (503) unavailable", "Service temporarily unavailable. Please try again."},
      {"TimeoutException: No data received for 30s during stream",
       "Connection timed out. Please check your internet connection."},
      {"gateway (504)", "Connection timed out. Please check your internet connection."},
      {"Invalid API key", "Authentication failed. Please sign out and sign back in."},
      {"Rate limit exceeded - please wait (429)", "Rate limit exceeded. Please wait a moment before trying again."},
      {"Invalid request - the model may not be available (400)", "Model not available. Please try again."},
      {"bad (400)", "Invalid request. Please try again."},
      {"ClientException: Connection refused", "Network error. Please check your internet connection."},
      {"Claude API Error (500): x", "Server error. Please try again."},
      {"something else", "Failed to get response. Please try again later."},
      {"hourly_cap reached", "Hourly request limit reached. Please wait before trying again."},
  };
  for (const auto &[error, message] : cases)
    EXPECT_EQ(MessageQueueHandler::formatUserFriendlyError(error), message) << error.toStdString();
  // Model errors are not retried, mixed-case Unknown_Model still counts as a model error, and a
  // bare (500) is retryable.
  EXPECT_FALSE(MessageQueueHandler::isRetryable("model not allowed"));
  EXPECT_TRUE(MessageQueueHandler::isRetryable("Exception: (500)"));
  EXPECT_TRUE(MessageQueueHandler::isModelError("Exception: Unknown_Model requested"));
}

// The real Claude provider behind the queue: a 401 from the proxy stops at
// once with the authentication message.
TEST_F(QueueTest, ProxyAuthenticationFailureIsNotRetried) {
  FakeHttpServer server;
  // The server answers every request with a 401 JSON error body.
  server.setHandler(
      [](const FakeHttpRequest &) { return FakeHttpResponse::json(R"({"error":{"message":"unauthorized"}})", 401); });
  auto claude = std::make_shared<AnthropicService>(makeRecord(AIServiceType::claude));
  // The proxy config points the real service at the fake server.
  claude->setProxyConfig(std::make_shared<ApiProxyConfig>(nullptr, server.url("/").toString()));
  auto out = enqueue(claude);
  ASSERT_TRUE(out->waitDone());
  EXPECT_EQ(out->pieces(), QStringList{"ERROR: Authentication failed. Please sign out and sign back in."});
  // A single request reaches the server: the 401 is not retried.
  EXPECT_EQ(server.requestCount(), 1);
  claude->dispose();
}

TEST_F(QueueTest, EachTimedOutAttemptIsClosedOnTheWireBeforeItsRetryStarts) {
  // A proxy that takes every request and never answers: each attempt ends
  // by its 30 s limit, and the connection must be gone before the retry.
  FakeHttpServer server;
  // Records how many connections the server has open as each request arrives; one each time means
  // the earlier attempt's connection was already gone.
  QList<int> openAtArrival;
  server.setHandler([&](const FakeHttpRequest &) {
    openAtArrival << server.openConnectionCount();
    return FakeHttpResponse::silent();
  });
  auto claude = std::make_shared<AnthropicService>(makeRecord(AIServiceType::claude));
  claude->setProxyConfig(std::make_shared<ApiProxyConfig>(nullptr, server.url("/").toString()));
  // Captures the lines logged under the orvel.queue category for the check at the end.
  test::CategoryLog log("orvel.queue");
  auto out = enqueue(claude);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(server.waitForRequests(attempt));
    // Only the head and inactivity limits run once the client saw its request go out.
    ASSERT_TRUE(waitUntil([&] { return time.timers().pendingTimers() == 2; }));
    // Exactly to the limits, so the retry does not start inside this step.
    time.advance(std::chrono::milliseconds(time.timers().nextDueInMillis()));
    ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; })) << "the timed-out request still runs";
    EXPECT_EQ(server.requestCount(), attempt);
    // Four seconds covers the longest retry delay, so the next attempt's request can arrive.
    time.advance(4s); // the retry delay
  }
  ASSERT_TRUE(out->waitDone());
  EXPECT_EQ(out->pieces(), QStringList{"ERROR: Connection timed out. Please check your internet connection."});
  EXPECT_EQ(server.requestCount(), 4);
  // Each request found only its own connection open.
  EXPECT_EQ(openAtArrival, (QList<int>{1, 1, 1, 1}));
  // Each retry leaves one line, without the error's text.
  const QString name = claude->service().name();
  EXPECT_EQ(log.lines(), (QStringList{"retrying a message to " + name + ": attempt 2 of 4 in 1000 ms",
                                      "retrying a message to " + name + ": attempt 3 of 4 in 2000 ms",
                                      "retrying a message to " + name + ": attempt 4 of 4 in 4000 ms"}));
  claude->dispose();
}

TEST_F(QueueTest, StopDuringAClaudeFallbackRestoresThePreferredModelAtOnce) {
  queue.setClaudeModelService(std::make_shared<FixedFallbacks>(QStringList{"claude-sonnet-4-6", "claude-haiku-4-5-20251001"}));
  // The sonnet preference fails with a 404, the haiku fall-back is held, and the third entry
  // answers the next message.
  auto claude =
      scripted({{{}, "Exception: model not found (404)"}, {{"from haiku"}, {}, true}, {{"again"}}}, AIServiceType::claude);
  claude->service().setPreferredModelId(QString("claude-sonnet-4-6"));
  auto first = enqueue(claude);
  ASSERT_TRUE(waitUntil([&] { return first->pieces().size() == 1; }));
  ASSERT_EQ(claude->calls.back()->model, "claude-haiku-4-5-20251001");
  // Stop, then send in the same turn of the event loop.
  queue.cancelCurrentStream();
  // The preference is back as soon as cancelCurrentStream returns, before the stopped call
  // settles.
  EXPECT_EQ(claude->service().preferredModelId(), QString("claude-sonnet-4-6"));
  auto second = enqueue(claude);
  ASSERT_TRUE(second->waitDone());
  // The next message uses the restored sonnet preference and plays the third script entry.
  EXPECT_EQ(claude->calls.back()->model, "claude-sonnet-4-6");
  EXPECT_EQ(second->pieces(), QStringList{"again"});
  // The stopped fall-back, settling later, leaves the choice alone.
  test::pumpEvents();
  EXPECT_EQ(claude->service().preferredModelId(), QString("claude-sonnet-4-6"));
}
