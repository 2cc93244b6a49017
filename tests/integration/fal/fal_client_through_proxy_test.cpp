// FalHttpClient through the real proxy's "/proxyFal" route to a loopback
// fake of the fal queue: submissions once, status polls retried with
// back-off, and the breaker opening and closing, all on virtual time.
#include "support/category_log.h"
#include "support/e2e/e2e_fixture.h"
#include "services/api/fal/fal_http_client.h"

#include <QUuid>

using namespace orvel;
using namespace orvel::test;

namespace {

// The submit path is the model under the proxy's /fal prefix. The status path uses the family
// "fal-ai/sora-2" without the task, plus the upstream request id.
const QString kModel = "fal-ai/sora-2/text-to-video";
const QByteArray kSubmitPath = "/fal/fal-ai/sora-2/text-to-video";
const QByteArray kFalId = "764cabcf-b745-4b3e-ae38-1200304cf451";
const QByteArray kStatusPath = "/fal/fal-ai/sora-2/requests/" + kFalId + "/status";

class FalClientThroughProxyTest : public EndToEndTest {
protected:
  // The jitter always returns bound - 1, its largest value, which makes each back-off exact. The
  // submit route returns submitAnswer if one is set, and otherwise a success carrying kFalId. The
  // status route plays the queued statusAnswers in order and then keeps answering IN_PROGRESS.
  void SetUp() override {
    EndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fal = FalHttpClient::create([](const HttpClient::Options &o) { return HttpClient::create(o); }, time.timers(),
                                [](qint64 bound) { return bound - 1; }); // the longest jitter
    upstream.route("POST", kSubmitPath, [this](const FakeHttpRequest &) {
      if (submitAnswer) return *submitAnswer;
      return FakeHttpResponse::json(R"({"request_id":")" + kFalId +
                                    R"(","status_url":"https://queue.fal.run/x","queue_position":2})");
    });
    upstream.route("GET", kStatusPath, [this](const FakeHttpRequest &) {
      if (!statusAnswers.empty()) {
        FakeHttpResponse r = statusAnswers.front();
        statusAnswers.pop_front();
        return r;
      }
      return FakeHttpResponse::json(R"({"status":"IN_PROGRESS","logs":[]})");
    });
  }
  void TearDown() override {
    if (fal) fal->close();
    EndToEndTest::TearDown();
  }

  // Sends the proxy's bearer token and a new X-Request-Id on each call.
  HttpHeaders headers() const {
    HttpHeaders h;
    h.add("Content-Type", "application/json");
    h.add("Authorization", "Bearer " + proxyConfig->cachedToken().toUtf8());
    h.add("X-Request-Id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
    h.add("X-Platform", "macos");
    return h;
  }

  // Submits and returns the proxy's request id.
  QString submit() {
    // Sent once with a 300 s limit. Returns an empty id when there is no response.
    auto r = run(fal->postNoRetry(QUrl(proxyConfig->falSubmitUrl(kModel)), R"({"prompt":"a cat","duration":4})", headers(),
                                  std::chrono::seconds(300)));
    EXPECT_FALSE(r->error) << errorText(r->error).toStdString();
    if (!r->value) return {};
    EXPECT_EQ(r->value->statusCode, 200) << r->value->bodyText().toStdString();
    return QString::fromStdString(Json::parse(r->value->body.toStdString()).value("request_id", ""));
  }

  std::shared_ptr<TaskProbe<HttpResponse>> poll(const QString &id) {
    // Polls the status through the client's retrying GET and runs it to its end on virtual time.
    return run(fal->getWithRetry(QUrl(proxyConfig->falStatusUrl(kModel, id)), headers()));
  }

  // Runs a request to its end, moving virtual time on to back-offs only
  // (never to the 10 s limit of an attempt waiting for its answer).
  template <class T> std::shared_ptr<TaskProbe<T>> run(QCoro::Task<T> task) {
    auto p = probe(std::move(task));
    const qint64 start = time.nowMillis();
    // The elapsed virtual milliseconds are kept for the test to compare with the expected
    // back-off.
    EXPECT_TRUE(driveVirtualTime(time, [&] { return p->done; }, {.longestStep = 8999, .realMs = 30000})) << "no answer";
    elapsed = time.nowMillis() - start;
    return p;
  }

  // Counts only the status requests that actually reached the upstream.
  int statusCalls() const {
    int n = 0;
    for (const auto &r : upstream.requests())
      if (r.path == kStatusPath) ++n;
    return n;
  }

  std::shared_ptr<FalHttpClient> fal;
  std::optional<FakeHttpResponse> submitAnswer;
  std::deque<FakeHttpResponse> statusAnswers;
  qint64 elapsed = 0;
};

} // namespace

// Checks that the submission arrives once with the proxy's fal key, that status answers come back
// translated, and that an unknown id is answered without reaching the upstream.
TEST_F(FalClientThroughProxyTest, SubmitsOnceAndPollsTheTranslatedStatus) {
  ASSERT_FALSE(signIn().isEmpty());
  const QString id = submit();
  ASSERT_FALSE(id.isEmpty());
  int submits = 0;
  for (const auto &r : upstream.requests())
    if (r.path == kSubmitPath) {
      ++submits;
      // The proxy replaces the app's bearer token with the fal key.
      EXPECT_EQ(r.header("Authorization"), QByteArray("Key e2e-fal-key"));
      EXPECT_EQ(r.body, QByteArray(R"({"prompt":"a cat","duration":4})"));
    }
  EXPECT_EQ(submits, 1);

  statusAnswers.push_back(FakeHttpResponse::json(R"({"status":"IN_QUEUE","queue_position":3})"));
  auto queued = poll(id);
  ASSERT_TRUE(queued->value) << errorText(queued->error).toStdString();
  // The upstream's IN_QUEUE comes back as in_queue, and its IN_PROGRESS as processing.
  EXPECT_EQ(Json::parse(queued->value->body.toStdString()), Json::parse(R"({"status":"in_queue","queue_position":3})"));
  auto running = poll(id);
  ASSERT_TRUE(running->value);
  EXPECT_EQ(Json::parse(running->value->body.toStdString()), Json::parse(R"({"status":"processing"})"));
  EXPECT_EQ(elapsed, 0) << "no back-off without a failure";
  EXPECT_EQ(fal->consecutiveFailures(), 0);

  // An unknown id is the caller's to judge: returned at once, no retry.
  auto unknown = poll("not-a-request");
  ASSERT_TRUE(unknown->value);
  EXPECT_EQ(unknown->value->statusCode, 404);
  // Only the two earlier polls reached the upstream, so the unknown id was answered by the proxy
  // itself.
  EXPECT_EQ(statusCalls(), 2);
}

TEST_F(FalClientThroughProxyTest, PollsRetryPassingFaultsWithBackOffThenGiveUp) {
  ASSERT_FALSE(signIn().isEmpty());
  const QString id = submit();
  statusAnswers = {FakeHttpResponse::json(R"({"detail":"busy"})", 503), FakeHttpResponse::json(R"({"detail":"busy"})", 503)};
  CategoryLog log("orvel.fal");
  // Two 503s and then a success take three attempts. The waits are 2000 + 499 and 4000 + 999 ms,
  // which adds up to 7498 ms.
  auto recovered = poll(id);
  ASSERT_TRUE(recovered->value) << errorText(recovered->error).toStdString();
  EXPECT_EQ(recovered->value->statusCode, 200);
  EXPECT_EQ(statusCalls(), 3);
  // 2 s and 4 s, each with the longest jitter (a quarter, less a millisecond).
  EXPECT_EQ(elapsed, 2499 + 4999);
  EXPECT_EQ(fal->consecutiveFailures(), 0);

  // Three more 503s use up all three attempts of the next poll.
  for (int i = 0; i < 3; ++i) statusAnswers.push_back(FakeHttpResponse::json(R"({"detail":"busy"})", 503));
  auto failed = poll(id);
  ASSERT_TRUE(failed->error);
  EXPECT_EQ(errorText(failed->error), "FalHttpException: HTTP 503 after 3 attempts (HTTP 503) [retryable]");
  // Only the second and third attempts wait first, so the elapsed time stays 7498 ms.
  EXPECT_EQ(elapsed, 2499 + 4999) << "no back-off after the last attempt";
  EXPECT_EQ(statusCalls(), 6);
  // Each retry leaves a line with the route, never the job's id.
  const QUrl route(proxyConfig->falProxyUrl());
  const QString retried = "GET " + route.host() + route.path() + ": attempt %1 of 3 failed (HTTP 503), retrying";
  // Two polls give four lines, for attempts 1 and 2 of each. The final failed attempt leaves no
  // retry line.
  EXPECT_EQ(log.lines(), (QStringList{retried.arg(1), retried.arg(2), retried.arg(1), retried.arg(2)}));
}

TEST_F(FalClientThroughProxyTest, TheBreakerOpensAtTheFifthFailureAndClosesAfterAMinute) {
  ASSERT_FALSE(signIn().isEmpty());
  const QString id = submit();
  // Six 502s: the first poll uses three of them and the second poll the other three.
  for (int i = 0; i < 6; ++i) statusAnswers.push_back(FakeHttpResponse::json(R"({"detail":"bad gateway"})", 502));
  auto first = poll(id);
  EXPECT_FALSE(fal->isCircuitOpen());
  auto second = poll(id);
  ASSERT_TRUE(second->error);
  EXPECT_EQ(statusCalls(), 6) << "the second call still makes its third attempt";
  EXPECT_TRUE(fal->isCircuitOpen());

  time.advance(std::chrono::milliseconds(100));
  auto refused = poll(id);
  ASSERT_TRUE(refused->error);
  // The breaker opened 100 ms earlier, so 59 900 ms remain, shown as 59s.
  EXPECT_EQ(errorText(refused->error), "FalHttpException: Circuit breaker is open. Too many recent failures. Retry after 59s");
  auto refusedSubmit = run(fal->postNoRetry(QUrl(proxyConfig->falSubmitUrl(kModel)), "{}", headers(), std::chrono::seconds(120)));
  ASSERT_TRUE(refusedSubmit->error);
  EXPECT_TRUE(errorText(refusedSubmit->error).startsWith("FalHttpException: Circuit breaker is open."));
  // Both the status poll and the submission are refused without sending anything.
  EXPECT_EQ(statusCalls(), 6) << "nothing is sent while open";

  // 100 + 59 901 ms is one millisecond past the minute, so the next poll goes out. Its success
  // resets the failure count.
  time.advance(std::chrono::milliseconds(59'901));
  auto after = poll(id);
  ASSERT_TRUE(after->value) << errorText(after->error).toStdString();
  EXPECT_EQ(after->value->statusCode, 200);
  EXPECT_EQ(statusCalls(), 7);
  EXPECT_EQ(fal->consecutiveFailures(), 0);
}

TEST_F(FalClientThroughProxyTest, SubmissionsAreNeverRepeated) {
  ASSERT_FALSE(signIn().isEmpty());
  submitAnswer = FakeHttpResponse::json(R"({"detail":"queue is down"})", 503);
  // A 503 on submit comes back as a response, not an error, and counts as one failure.
  auto down = run(fal->postNoRetry(QUrl(proxyConfig->falSubmitUrl(kModel)), "{}", headers(), std::chrono::seconds(120)));
  ASSERT_TRUE(down->value) << errorText(down->error).toStdString();
  EXPECT_EQ(down->value->statusCode, 503);
  EXPECT_EQ(fal->consecutiveFailures(), 1);

  submitAnswer = FakeHttpResponse::json(R"({"detail":"slow down"})", 429);
  auto limited = run(fal->postNoRetry(QUrl(proxyConfig->falSubmitUrl(kModel)), "{}", headers(), std::chrono::seconds(120)));
  ASSERT_TRUE(limited->value);
  EXPECT_EQ(limited->value->statusCode, 429);
  // A 429 on submit resets the failure count to 0.
  EXPECT_EQ(fal->consecutiveFailures(), 0) << "429 counts as a success for a submission";

  // A submission that hangs times out once and is not sent again.
  submitAnswer = FakeHttpResponse::silent();
  auto hung = probe(fal->postNoRetry(QUrl(proxyConfig->falSubmitUrl(kModel)), "{}", headers(), std::chrono::seconds(120)));
  // Waits until the upstream holds the request, so the 120 s limit runs while the request is in
  // flight.
  ASSERT_TRUE(waitUntil([&] { return upstream.stalledCount() == 1; }, 20000));
  time.advance(std::chrono::seconds(120));
  ASSERT_TRUE(waitUntil([&] { return hung->done; }, 20000));
  EXPECT_EQ(errorText(hung->error), "FalHttpException: Submit timed out");
  EXPECT_EQ(fal->consecutiveFailures(), 1);
  int submits = 0;
  for (const auto &r : upstream.requests())
    if (r.path == kSubmitPath) ++submits;
  // Three submissions in all: the 503, the 429 and the one that hung. None of them was sent twice.
  EXPECT_EQ(submits, 3);
}
