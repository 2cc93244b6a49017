/*
 * Drives ApiServiceBase through a ScriptedService, whose recorded calls, send tokens and per-call
 * stream controllers the tests inspect. VirtualTimeTest supplies the clock, so the 30 s request
 * and inactivity limits are reached by advancing time rather than by waiting. The tests cover the
 * order and values of the proxy headers, how request ids are renewed, lazy streams and
 * cancellation, both timeouts, and what reaches a RecordingReporting. TearDown advances two hours
 * so that any request a test left pending reaches its limit, pumps events so those endings are
 * delivered, and only then disposes the service.
 */
#include "services/api/api_service_base.h"

#include "services/api/api_proxy_config.h"
#include "support/async_helpers.h"
#include "support/virtual_time.h"
#include "unit/services/api/recording_reporting.h"
#include "unit/services/api/scripted_credentials.h"
#include "unit/services/api/scripted_service.h"
#include "support/stream_collector.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

class ApiServiceBaseTest : public VirtualTimeTest {
protected:
  void TearDown() override {
    // Lets every request the test left running reach its end.
    time.advance(std::chrono::hours(2));
    pumpEvents();
    service->dispose();
  }

  // The service's headers carry the tokens of a configuration signed in.
  void signIn(std::optional<QString> appCheck) {
    // A real ApiProxyConfig is refreshed once against scripted credentials, so it holds id-token-1
    // and the given attestation token before the service sees it.
    auto credentials = std::make_shared<ScriptedCredentials>();
    credentials->appCheck = std::move(appCheck);
    auto proxy = std::make_shared<ApiProxyConfig>(credentials);
    auto refresh = probe(proxy->refreshAuthToken());
    ASSERT_TRUE(waitUntil([&] { return refresh->done; }));
    // The config is set only after its refresh has settled, so proxyHeaders reads tokens that are
    // already cached.
    service->setProxyConfig(proxy);
  }

  // Returns the header names in the order entries() yields them, for checks on order as well as on
  // values.
  static QStringList names(const HttpHeaders &headers) {
    QStringList out;
    for (const auto &[name, value] : headers.entries()) out << QString::fromUtf8(name);
    return out;
  }

  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
};

} // namespace

TEST_F(ApiServiceBaseTest, ProxyHeadersInOrderWithAttestationOnlyWhenKnown) {
  const HttpHeaders before = service->proxyHeaders();
  // Before sign-in there is no attestation header, yet Authorization is still present, with an
  // empty bearer value.
  EXPECT_EQ(names(before), (QStringList{"Content-Type", "Authorization", "X-Request-Id", "X-Platform"}));
  EXPECT_EQ(before.get("Authorization"), "Bearer ");
  EXPECT_EQ(before.get("Content-Type"), "application/json");
  EXPECT_EQ(before.get("X-Platform"), "macos");
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(before.get("X-Request-Id")->size(), 36);

  signIn(QStringLiteral("app-check-1"));
  const HttpHeaders after = service->proxyHeaders();
  // Once a token is known, the attestation header is appended after the four fixed headers.
  EXPECT_EQ(names(after), (QStringList{"Content-Type", "Authorization", "X-Request-Id", "X-Platform", "X-Firebase-AppCheck"}));
  EXPECT_EQ(after.get("Authorization"), "Bearer id-token-1");
  EXPECT_EQ(after.get("X-Firebase-AppCheck"), "app-check-1");
  EXPECT_EQ(after.get("X-Request-Id"), before.get("X-Request-Id")) << "reading the headers keeps the id";
}

TEST_F(ApiServiceBaseTest, RetriesKeepTheRequestIdAndNewSendsRenewIt) {
  // Every scripted stream closes at once, so each run settles without any time being advanced.
  service->script = [](ScriptedService::Call &call) { call.controller->close(); };
  // run returns the request id the service attached to the call it just made.
  auto run = [&](bool isRetry) {
    StreamCollector c(service->streamResponse("hi", {}, isRetry));
    EXPECT_TRUE(c.waitDone());
    return service->lastCall()->requestId;
  };
  const QString first = run(false);
  // A retry reuses the id of the previous request, while a new send generates a fresh one.
  EXPECT_EQ(run(true), first);
  const QString third = run(false);
  EXPECT_NE(third, first);
  EXPECT_FALSE(QUuid::fromString(third).isNull());
  // The renewed id must parse as a UUID of the random kind (version 4).
  EXPECT_EQ(QUuid::fromString(third).version(), QUuid::Random);

  // sendMessage also renews the id as soon as it starts, before its result is awaited.
  auto sent = probe(service->sendMessage("hi", {}));
  EXPECT_NE(service->requestId(), third);
}

TEST_F(ApiServiceBaseTest, StreamIsLazyAndListenerCancelReachesTheRequest) {
  Stream<QString> stream = service->streamResponse("hi", {}, false);
  // With no listener, pumping events issues no request: the stream starts only when something
  // subscribes.
  pumpEvents();
  EXPECT_TRUE(service->calls.empty());
  auto collector = std::make_unique<StreamCollector>(stream);
  ASSERT_EQ(service->calls.size(), 1u);
  // Cancelling the listener reaches the scripted call underneath and cancels it.
  collector->cancel();
  EXPECT_TRUE(service->lastCall()->cancelled);
}

TEST_F(ApiServiceBaseTest, CancelClosesTheClientAndTheNextRequestGetsAFreshOne) {
  const std::shared_ptr<HttpClient> first = service->client();
  // cancelCurrentRequest closes the current client and marks the service as cancelled.
  service->cancelCurrentRequest();
  EXPECT_TRUE(service->isCancelled());
  EXPECT_TRUE(first->isClosed());
  // The next client() builds a new client and clears the cancelled flag; calling it again returns
  // that same instance.
  const std::shared_ptr<HttpClient> second = service->client();
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->isClosed());
  EXPECT_FALSE(service->isCancelled());
  EXPECT_EQ(service->client(), second);
  service->cancelCurrentRequest();
  service->cancelCurrentRequest(); // closing twice is harmless
}

TEST_F(ApiServiceBaseTest, SendMessageFailsAtTheRequestTimeout) {
  auto pending = probe(service->sendMessage("hi", {}));
  // At 29.999 s the send is still pending; the extra millisecond reaches the 30 s limit exactly.
  time.advance(29'999ms);
  EXPECT_FALSE(pending->done);
  time.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  EXPECT_EQ(errorText(pending->error), "TimeoutException: Request timed out after 30s");
  // The limit stops the send's work: the token its requests carry is cancelled.
  ASSERT_EQ(service->sendTokens.size(), 1u);
  EXPECT_TRUE(service->sendTokens[0].isCancelled());

  // So does a cancel of the service; the next send gets a live token.
  auto stopped = probe(service->sendMessage("hi", {}));
  service->cancelCurrentRequest();
  ASSERT_EQ(service->sendTokens.size(), 2u);
  EXPECT_TRUE(service->sendTokens[1].isCancelled());
  // Each send gets a token of its own, so the third one starts live even though the two before it
  // were cancelled.
  auto next = probe(service->sendMessage("hi", {}));
  ASSERT_EQ(service->sendTokens.size(), 3u);
  EXPECT_FALSE(service->sendTokens[2].isCancelled());
  // Runs the remaining sends past their 30 s limit.
  time.advance(31s);
}

TEST_F(ApiServiceBaseTest, SendMessagePassesReplyAndErrorsUnchanged) {
  // onSend supplies the reply. A throw from it must arrive as the send's error with its message
  // kept.
  service->onSend = [](QString m) -> QCoro::Task<ChatMessage> {
    if (m == "bad") throw Exception("Claude API Error (500): boom");
    ChatMessage reply;
    reply.content = "answer to " + m;
    reply.type = MessageType::ai;
    co_return reply;
  };
  auto ok = probe(service->sendMessage("x", {}));
  ASSERT_TRUE(waitUntil([&] { return ok->done; }));
  EXPECT_EQ(ok->value->content, "answer to x");
  auto bad = probe(service->sendMessage("bad", {}));
  ASSERT_TRUE(waitUntil([&] { return bad->done; }));
  // The caller sees the thrown text with only its type prefix added, without any extra wrapping.
  EXPECT_EQ(errorText(bad->error), "Exception: Claude API Error (500): boom");
}

TEST_F(ApiServiceBaseTest, InactivityLimitIsBetweenPiecesNotOnTheWhole) {
  StreamCollector c(service->streamResponse("hi", {}, false));
  auto call = service->lastCall();
  // Fifteen pieces 20 s apart span 300 s, ten times the 30 s limit, yet the stream does not fail,
  // because the limit restarts at each piece.
  for (int i = 0; i < 15; ++i) { // five minutes, a piece every 20 s
    time.advance(20s);
    call->controller->add(QString::number(i));
    pumpEvents();
  }
  EXPECT_TRUE(c.errors().isEmpty());
  EXPECT_EQ(c.pieces().size(), 15);
  // After the last piece, 29.999 s of silence is still allowed; the next millisecond makes 30 s
  // and fails the stream.
  time.advance(29'999ms);
  EXPECT_FALSE(c.done());
  time.advance(1ms);
  ASSERT_TRUE(c.waitDone());
  EXPECT_EQ(c.errors(), QStringList{"TimeoutException: No data received for 30s during stream"});
  EXPECT_TRUE(call->cancelled) << "the silent request is stopped";
}

TEST_F(ApiServiceBaseTest, ReportsOnlyWhenEnabled) {
  auto disabled = std::make_shared<RecordingReporting>(false);
  {
    // While this scope holds the disabled reporter, it must get no call at all, neither for the
    // stream nor for the send that times out.
    ReportingScope scope(*service, disabled);
    service->script = [](ScriptedService::Call &call) {
      call.controller->add("a");
      call.controller->close();
    };
    StreamCollector c(service->streamResponse("hi", {}, false));
    ASSERT_TRUE(c.waitDone());
    auto failing = probe(service->sendMessage("hi", {}));
    // No onSend is scripted here, so the send never answers and ends at the 30 s request limit.
    time.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return failing->done; }));
  }
  EXPECT_EQ(disabled->calls, 0);

  auto enabled = std::make_shared<RecordingReporting>(true);
  ReportingScope scope(*service, enabled);
  service->script = [](ScriptedService::Call &call) {
    call.controller->add("a");
    call.controller->add("b");
    call.controller->close();
  };
  StreamCollector done(service->streamResponse("hello", {}, false));
  ASSERT_TRUE(done.waitDone());
  ASSERT_EQ(enabled->transactions.size(), 1u);
  auto t = enabled->transactions[0];
  EXPECT_EQ(t->name, "api_stream");
  EXPECT_EQ(t->operation, "http.client.stream");
  EXPECT_EQ(t->status, "ok");
  // chunks_received counts the two pieces; message_length is the 5 characters of "hello".
  EXPECT_EQ(t->data["chunks_received"], 2);
  EXPECT_EQ(t->data["message_length"], 5);
  EXPECT_EQ(t->data["service_type"], "AIServiceType.chatGPT");
  EXPECT_TRUE(t->finished);
  EXPECT_EQ(enabled->breadcrumbMessages(), (QStringList{"Stream request started", "Stream completed"}));

  // With no script the stream gets no data. It hits the 30 s inactivity limit, which is reported
  // as deadline_exceeded with a single warning capture tagged stream_timeout.
  service->script = nullptr;
  StreamCollector silent(service->streamResponse("hello", {}, false));
  time.advance(30s);
  ASSERT_TRUE(silent.waitDone());
  EXPECT_EQ(enabled->transactions.back()->status, "deadline_exceeded");
  ASSERT_EQ(enabled->captures.size(), 1u);
  EXPECT_EQ(enabled->tag(enabled->captures[0], "error_type"), "stream_timeout");
  EXPECT_EQ(enabled->captures[0].options.level, ReportLevel::warning);

  // A timed-out send is reported under api_request as internal_error, and its capture carries the
  // service's base URL in api_context.
  auto failing = probe(service->sendMessage("hi", {}));
  time.advance(30s);
  ASSERT_TRUE(waitUntil([&] { return failing->done; }));
  EXPECT_EQ(enabled->transactions.back()->name, "api_request");
  EXPECT_EQ(enabled->transactions.back()->status, "internal_error");
  EXPECT_TRUE(enabled->transactions.back()->finished);
  EXPECT_EQ(enabled->captures.back().options.contextName, "api_context");
  EXPECT_EQ(enabled->captures.back().options.context["base_url"], "http://127.0.0.1:1/scripted");
}
