#pragma once
// The app's services through the deployment proxy/run-cluster starts: nginx
// round robin in front of three orvel-proxy instances that share a real
// redis-server, with ID tokens from the real Auth emulator and the loopback
// fakes of the providers, fal's queue and the media host behind them. Each
// test starts the deployment with the settings it needs.
#include "cluster_deployment.h"
#include "integration/fal_services/fal_video_fixture.h"
#include "platform/firebase/callable_functions.h"
#include "services/account/auth_service.h"
#include "services/api/anthropic_service.h"
#include "services/api/fal/fal_service_wrapper.h"
#include "services/queue/message_queue_handler.h"

#include <iostream>

namespace orvel::test {

class ClusterTest : public FalVideoTest {
protected:
  void SetUp() override {
    for (const char *tool : {"redis-server", "nginx"})
      if (toolPath(tool).empty()) ORVEL_SKIP_WITHOUT_COMPONENT() << tool << " is not installed (scripts/setup)";
    FalVideoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    upstream.setHandler([this](const FakeHttpRequest &r) { return provider(r); });
    // Every fal job is done at its first poll.
    steps = {{"COMPLETED", ""}};
  }

  void TearDown() override {
    queue.dispose();
    if (account) account->dispose();
    if (HasFailure() && cluster) std::cerr << cluster->logs() << std::endl;
    FalVideoTest::TearDown();
    cluster.reset();
  }

  // Started by each test, with its settings.
  void startProxy() override {}

  // The deployment, every instance with the fakes' addresses and `extra`;
  // the services made from here on reach its balancer.
  void start(const ProcessEnvironment &extra = {}) {
    ProcessEnvironment env;
    const QProcessEnvironment settings = proxyEnvironment();
    for (const QString &name : settings.keys()) env[name.toStdString()] = settings.value(name).toStdString();
    for (const auto &[name, value] : extra) env[name] = value;
    cluster = std::make_unique<ClusterDeployment>(env);
    ASSERT_NE(cluster->port(), 0) << cluster->logs();
    proxyConfig = std::make_shared<ApiProxyConfig>(nullptr, QString::fromStdString(cluster->baseUrl()));
  }

  // A new anonymous user in a new store (the one before is not restored),
  // whose token the services send from now on.
  void newUser() {
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    ASSERT_FALSE(signIn().isEmpty());
  }

  // The account's functions as the app calls them, through the balancer,
  // for the user signed in last.
  std::shared_ptr<AuthService> accountService() {
    if (account) account->dispose();
    auto functions = CallableFunctions::create(CallableFunctions::Config{
        "r", "demo-orvel", "d", QUrl(QString::fromStdString(cluster->baseUrl())), auth, nullptr, nullptr, &time.timers()});
    account = AuthService::create(auth, functions);
    auto restored = probe(account->initializeFromStore());
    EXPECT_TRUE(driveShortTimers([&] { return restored->done; })) << "the account was not read";
    EXPECT_FALSE(restored->error) << errorText(restored->error).toStdString();
    EXPECT_TRUE(account->isSignedIn());
    return account;
  }

  // Claude's answer, or its failure as the app shows it (empty on success).
  QString chatFailure(const std::shared_ptr<ApiServiceBase> &claude) {
    auto reply = settle(claude->sendMessage(QStringLiteral("hi"), {}), 30000);
    EXPECT_TRUE(reply->done) << "no answer";
    if (!reply->done) return QStringLiteral("no answer");
    if (!reply->error) return {};
    const QString text = errorText(reply->error);
    return MessageQueueHandler::formatUserFriendlyError(text) + QStringLiteral(" [") + text + QStringLiteral("]");
  }

  // A Sora generation through the app's wrapper, to its end: its pieces,
  // the last an "ERROR: "-free record or the error. `isRetry` sends it
  // again with the generation's X-Request-Id, as the queue's retry does.
  std::unique_ptr<StreamCollector> generate(const std::shared_ptr<ApiServiceBase> &sora, bool isRetry = false) {
    auto stream = std::make_unique<StreamCollector>(sora->streamResponse(QStringLiteral("a fox in the snow"), {}, isRetry));
    EXPECT_TRUE(drive([&] { return stream->done(); }, 120000)) << "the generation did not end";
    return stream;
  }
  std::shared_ptr<ApiServiceBase> soraService() {
    auto wrapper = std::make_shared<FalServiceWrapper>(makeService<FalSora2Service>(AIServiceType::falSora2), context());
    services.push_back(wrapper);
    return wrapper;
  }

  // Log lines of an instance that answered a request and hold `word` (and
  // `alsoWord`).
  static std::size_t answeredWith(const ClusterInstance &instance, const std::string &word, const std::string &alsoWord = {}) {
    std::size_t n = 0;
    std::istringstream lines(fileText(instance.log));
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"message\":\"request\"") != std::string::npos && line.find(word) != std::string::npos &&
          line.find(alsoWord) != std::string::npos)
        ++n;
    return n;
  }
  std::vector<std::size_t> answered(const std::string &word) const {
    std::vector<std::size_t> out;
    for (const auto &instance : cluster->instances()) out.push_back(answeredWith(instance, word));
    return out;
  }
  // Whether `condition` comes to hold, the event loop running meanwhile.
  static bool eventually(const std::function<bool()> &condition) { return waitUntil(condition, 30000); }
  // Whether each instance comes to have answered at least `n` such
  // requests (an answer is logged just after it is written).
  bool eachAnswered(const std::string &word, std::size_t n) const {
    return eventually([&] {
      for (auto count : answered(word))
        if (count < n) return false;
      return true;
    });
  }

  // Claude (streamed or not) and fal's queue, in their own wire formats.
  FakeHttpResponse provider(const FakeHttpRequest &r) {
    using namespace wire;
    if (r.path.startsWith("/fal/")) return answer(r);
    if (r.path == "/anthropic/v1/messages") {
      return r.body.contains(R"("stream":true)")
                 ? FakeHttpResponse::eventStream().write(claudeStart() + claudeDelta("ok") + claudeStop())
                 : FakeHttpResponse::json(R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})");
    }
    return FakeHttpResponse::json(R"({"detail":"no such route"})", 404);
  }
  int upstreamRequests(const QByteArray &path) const {
    int n = 0;
    for (const auto &r : upstream.requests()) n += r.path == path;
    return n;
  }

  std::unique_ptr<ClusterDeployment> cluster;
  std::shared_ptr<AuthService> account;
  MessageQueueHandler queue{time.timers()};
};

} // namespace orvel::test
