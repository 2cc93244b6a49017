// What three instances behind the balancer must agree on, seen through the
// app's own services: its fal generation and its retry with the same
// X-Request-Id, its chat service, its e-mail link and deletion calls, and a
// stream from its message queue that outlives the instance carrying it.
#include "answer_cutting_relay.h"
#include "cluster_fixture.h"
#include "loopback_sockets.h"

#include <QRegularExpression>

#include <optional>
#include <set>
#include <signal.h>

using namespace orvel;
using namespace orvel::test;

namespace {

const std::string kSubmit = "\"action\":\"submit\"";
const std::string kText = "\"path\":\"/proxyText\"";
const QString kRateLimited = QStringLiteral("Rate limit exceeded. Please wait a moment before trying again.");
const QString kUnavailable = QStringLiteral("Service temporarily unavailable. Please try again.");
const QString kSignInAgain = QStringLiteral("Authentication failed. Please sign out and sign back in.");
const std::string kVideoRateLimited = "Rate limit exceeded - please wait before generating more videos";

std::size_t total(const std::vector<std::size_t> &counts) {
  std::size_t n = 0;
  for (auto c : counts) n += c;
  return n;
}

// The instance with a connection open to the upstream at `port`: the one
// relaying the stream.
std::optional<ClusterInstance> relaying(const std::vector<ClusterInstance> &instances, unsigned short port) {
  const std::set<std::string> toUpstream = tcpSocketInodes("01", TcpEnd::Remote, port);
  for (const auto &instance : instances)
    if (holdsSocket(instance.pid, toUpstream)) return instance;
  return std::nullopt;
}

bool isRecord(const StreamCollector &stream) {
  return stream.errors().isEmpty() && !stream.pieces().isEmpty() &&
         stream.pieces().last().startsWith("\n\n{\"type\":\"fal-sora2-video\"");
}

std::string trace(const StreamCollector &stream) {
  return (stream.pieces() + stream.errors()).join(QStringLiteral(" | ")).left(2000).toStdString();
}

} // namespace

// The proxy's answer to the first submission is written and cut on its way
// back to the app; the app's service sends the generation again with its
// X-Request-Id, round robin takes it to another instance, which replays the
// job, and so does the third: fal has one job.
TEST_F(ClusterTest, ASubmissionWhoseAnswerIsLostIsReplayedByAnotherInstanceAndFalHasOneJob) {
  start();
  AnswerCuttingRelay relay(cluster->port());
  proxyConfig = std::make_shared<ApiProxyConfig>(nullptr, relay.baseUrl());
  newUser();
  auto sora = soraService();
  relay.cutNextAnswerTo("action=submit");
  auto lost = generate(sora);
  EXPECT_EQ(relay.cuts(), 1);
  EXPECT_FALSE(isRecord(*lost)) << trace(*lost);
  ASSERT_TRUE(eventually([&] { return total(answered(kSubmit)) == 1u; })) << cluster->logs();
  const auto first = answered(kSubmit);
  ASSERT_EQ(submits.size(), 1u);

  auto retried = generate(sora, /*isRetry=*/true);
  EXPECT_TRUE(isRecord(*retried)) << trace(*retried);
  ASSERT_TRUE(eventually([&] { return total(answered(kSubmit)) == 2u; }));
  const auto after = answered(kSubmit);
  for (std::size_t i = 0; i < first.size(); ++i)
    if (first[i] == 1u) EXPECT_EQ(after[i], 1u) << "the retry went to the instance that lost the answer";
  // Sent again until the third instance has had it too (the polls between
  // take their turns of the balancer): each replays the same job.
  const auto everyInstance = [&] {
    const auto counts = answered(kSubmit);
    return std::find(counts.begin(), counts.end(), 0u) == counts.end();
  };
  for (int i = 0; i < 6 && !everyInstance(); ++i) {
    auto again = generate(sora, /*isRetry=*/true);
    EXPECT_TRUE(isRecord(*again)) << trace(*again);
  }
  EXPECT_TRUE(eachAnswered(kSubmit, 1));
  EXPECT_EQ(submits.size(), 1u) << "one job at fal";
}

// One user's chats and fal generations spread by the balancer over the
// three meet the bounds once, not once per instance; the app reports each
// refusal as a rate limit.
TEST_F(ClusterTest, OneUsersPaidCallsMeetTheBoundsOnceNotOncePerInstance) {
  start({{"TEXT_CALLS_PER_MINUTE", "5"}, {"FAL_SUBMITS_PER_MINUTE", "4"}});
  newUser();
  auto claude = make<AnthropicService>(AIServiceType::claude);
  int passed = 0;
  for (int i = 0; i < 15; ++i) {
    const QString failure = chatFailure(claude);
    if (failure.isEmpty()) ++passed;
    else EXPECT_TRUE(failure.startsWith(kRateLimited)) << failure.toStdString();
  }
  EXPECT_EQ(passed, 5);
  EXPECT_TRUE(eachAnswered(kText, 1)) << "every instance took its part";
  EXPECT_EQ(upstreamRequests("/anthropic/v1/messages"), 5);

  auto sora = soraService();
  int generated = 0;
  for (int i = 0; i < 12; ++i) {
    auto stream = generate(sora);
    if (isRecord(*stream)) ++generated;
    else EXPECT_NE(trace(*stream).find(kVideoRateLimited), std::string::npos) << trace(*stream);
  }
  EXPECT_EQ(generated, 4);
  EXPECT_EQ(submits.size(), 4u);
  EXPECT_TRUE(eachAnswered(kSubmit, 1));

  newUser();
  EXPECT_EQ(chatFailure(claude), QString()) << "another user has the whole bound";
}

// Wrong codes sent through the app's e-mail link call in parallel, spread
// over the three instances: at most five are compared in all, then the code
// is locked everywhere, the right one included.
TEST_F(ClusterTest, ACodeGuessedInParallelOnThreeInstancesIsLockedAfterFiveWrongOnesInAll) {
  start({{"ACCOUNT_CALLS_PER_MINUTE", "1000"}});
  newUser();
  auto service = accountService();
  const QString email = QStringLiteral("guessed@example.com");
  auto sent = settle(service->sendVerificationCode(email), 30000);
  ASSERT_TRUE(sent->done && !sent->error) << errorText(sent->error).toStdString();
  // The instances run against the emulator, so the code goes to the log.
  QString code;
  ASSERT_TRUE(eventually([&] {
    const QRegularExpression mailed(
        QStringLiteral("verification code for %1: ([0-9]{8})").arg(QRegularExpression::escape(email)));
    const auto match = mailed.match(QString::fromStdString(cluster->logs()));
    if (match.hasMatch()) code = match.captured(1);
    return match.hasMatch();
  }));
  const QString wrong = code == QStringLiteral("00000000") ? QStringLiteral("11111111") : QStringLiteral("00000000");

  int compared = 0; // answers only a comparison gives
  bool locked = false;
  auto tally = [&](const std::exception_ptr &error) {
    const QString text = errorText(error);
    if (text.contains(QStringLiteral("Invalid verification code"))) ++compared;
    else if (text.contains(QStringLiteral("Too many failed attempts"))) locked = true;
    else EXPECT_TRUE(text.contains(QStringLiteral("Another verification is in progress"))) << text.toStdString();
  };
  std::vector<std::shared_ptr<TaskProbe<bool>>> guesses;
  for (int i = 0; i < 60; ++i) guesses.push_back(probe(service->verifyAndLinkEmail(email, wrong)));
  ASSERT_TRUE(waitUntil(
      [&] {
        for (auto &g : guesses)
          if (!g->done) return false;
        return true;
      },
      60000));
  for (auto &g : guesses) {
    ASSERT_TRUE(g->error) << "a wrong code was taken";
    tally(g->error);
  }
  EXPECT_TRUE(eachAnswered("\"path\":\"/verifyEmailCode\"", 1)) << "every instance was guessed on";
  // Then one at a time until the lock-out.
  for (int i = 0; i < 10 && !locked; ++i) {
    auto guess = settle(service->verifyAndLinkEmail(email, wrong), 30000);
    ASSERT_TRUE(guess->done && guess->error);
    tally(guess->error);
  }
  EXPECT_TRUE(locked);
  EXPECT_EQ(compared, 4) << "the fifth wrong one is answered with the lock-out";
  for (int i = 0; i < 3; ++i) {
    auto right = settle(service->verifyAndLinkEmail(email, code), 30000);
    ASSERT_TRUE(right->done && right->error) << "the right code after the lock-out";
    EXPECT_TRUE(errorText(right->error).contains(QStringLiteral("Too many failed attempts")))
        << errorText(right->error).toStdString();
  }
  EXPECT_FALSE(service->isEmailVerified());
}

// Each instance has just looked at the account (a look that would stand
// for a minute); the app deletes the user's data through one, and the other
// two refuse the user's next chats at once.
TEST_F(ClusterTest, ADeletionThroughOneInstanceIsRefusedByTheOthersAtOnce) {
  start();
  newUser();
  auto claude = make<AnthropicService>(AIServiceType::claude);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(chatFailure(claude), QString());
  ASSERT_TRUE(eachAnswered(kText, 1));
  ASSERT_TRUE(auth->currentUser());
  const std::string uid = "\"uid\":\"" + auth->currentUser()->uid.toStdString() + "\"";
  auto deleted = settle(accountService()->deleteServerData(), 30000);
  ASSERT_TRUE(deleted->done && !deleted->error) << errorText(deleted->error).toStdString();
  for (int i = 0; i < 3; ++i) {
    const QString failure = chatFailure(claude);
    EXPECT_TRUE(failure.startsWith(kSignInAgain) && failure.contains(QStringLiteral("(401)"))) << failure.toStdString();
  }
  EXPECT_TRUE(eachAnswered(kText, 2)) << "each instance refused it once";
  // Each refused the user's token it had just taken (the token names the
  // user, so it was read; the account is what failed).
  for (const auto &instance : cluster->instances()) EXPECT_EQ(answeredWith(instance, uid, "\"status\":401"), 1u) << instance.log;
  EXPECT_EQ(upstreamRequests("/anthropic/v1/messages"), 3);
  newUser();
  EXPECT_EQ(chatFailure(claude), QString());
}

// A store killed outright while a job runs: its polls still answer (the
// generation ends with its record), the app's paid calls fail as the
// service being unavailable on every instance, nothing reaches a provider,
// and the store started again (empty, on its port) brings every instance
// back by itself.
TEST_F(ClusterTest, AKilledStoreMakesPaidWork503WhilePollsAnswerUntilItIsStartedAgain) {
  start({{"TEXT_CALLS_PER_MINUTE", "200"}, {"FAL_SUBMITS_PER_MINUTE", "200"}});
  newUser();
  auto claude = make<AnthropicService>(AIServiceType::claude);
  auto sora = soraService();
  // The job's answer is in; its polls come while the store is away.
  *afterSubmitAnswer = [this](const HttpResponse &) {
    *afterSubmitAnswer = nullptr;
    cluster->killStore();
  };
  steps = {{"IN_QUEUE", ""}, {"IN_QUEUE", ""}, {"IN_QUEUE", ""}, {"COMPLETED", ""}};
  auto running = generate(sora);
  EXPECT_TRUE(isRecord(*running)) << trace(*running);
  EXPECT_EQ(cluster->storePid(), -1);

  // Alternating, so each instance is asked for both kinds.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (i % 2) {
      const QString failure = chatFailure(claude);
      EXPECT_TRUE(failure.startsWith(kUnavailable)) << failure.toStdString();
    } else {
      auto refused = generate(sora);
      EXPECT_TRUE(trace(*refused).find("(503)") != std::string::npos) << trace(*refused);
    }
  }
  EXPECT_EQ(submits.size(), 1u) << "nothing reached fal meanwhile";
  EXPECT_EQ(upstreamRequests("/anthropic/v1/messages"), 0);
  for (const auto &instance : cluster->instances())
    EXPECT_TRUE(eventually([&] { return fileText(instance.log).find("shared store unreachable") != std::string::npos; }))
        << instance.log;

  ASSERT_TRUE(cluster->restartStore()) << cluster->logs();
  // Each instance comes back by itself: nine chats in a row pass, three
  // rounds of the balancer.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (int i = 0; i < 9; ++i)
          if (!chatFailure(claude).isEmpty()) return false;
        return true;
      },
      60000));
  for (const auto &instance : cluster->instances())
    EXPECT_TRUE(eventually([&] { return fileText(instance.log).find("shared store reachable again") != std::string::npos; }))
        << fileText(instance.log);
  auto after = generate(sora);
  EXPECT_TRUE(isRecord(*after)) << trace(*after);
}

// SIGTERM on the instance carrying the app's queued stream: it ends whole
// through the balancer while the app's new requests are answered by the
// other two.
TEST_F(ClusterTest, ASignalledInstanceFinishesTheAppsStreamWhileTheBalancerSendsNewRequestsElsewhere) {
  start();
  newUser();
  using namespace wire;
  upstream.enqueue(FakeHttpResponse::eventStream()
                       .write(claudeStart() + claudeDelta("first "))
                       .stall()
                       .write(claudeDelta("and last") + claudeStop()));
  auto streaming = make<AnthropicService>(AIServiceType::claude);
  // Sent as the app sends a chat: through its message queue.
  StreamCollector reply(queue.enqueueStreamingMessage(QStringLiteral("Tell me a story"), streaming, QStringLiteral("conv"), {}));
  ASSERT_TRUE(waitUntil([&] { return !reply.pieces().isEmpty() || reply.done(); }, 30000));
  ASSERT_EQ(reply.pieces(), QStringList{"first "}) << reply.errors().join('|').toStdString();
  const auto carrier = relaying(cluster->instances(), upstream.port());
  ASSERT_TRUE(carrier) << cluster->logs();

  kill(carrier->pid, SIGTERM);
  ASSERT_TRUE(eventually([&] { return fileText(carrier->log).find("\"message\":\"draining\"") != std::string::npos; }));
  auto claude = make<AnthropicService>(AIServiceType::claude);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(chatFailure(claude), QString()) << "request " << i;
  EXPECT_EQ(answeredWith(*carrier, kText), 0u);

  // The stream ends whole, and then the instance.
  upstream.release();
  ASSERT_TRUE(reply.waitDone(30000));
  EXPECT_EQ(reply.pieces(), (QStringList{"first ", "and last"})) << "no error piece, and not sent again";
  EXPECT_EQ(reply.errors(), QStringList{});
  EXPECT_TRUE(waitUntil([&] { return !queue.isProcessing(); }));
  EXPECT_TRUE(eventually([&] { return fileText(carrier->log).find("\"unfinished\":0") != std::string::npos; }))
      << fileText(carrier->log);
  EXPECT_EQ(answeredWith(*carrier, kText), 1u);
}
