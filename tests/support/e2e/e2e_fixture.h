#pragma once
// The app's chat providers against the real orvel-proxy, which relays to a
// loopback fake of every upstream provider (one server, a base path per
// provider) and checks ID tokens the real Auth emulator issued. Waits pump
// the event loop with real time only as a safety net; the app's own limits
// stay on virtual time, which no test advances.
#include "support/e2e/proxy_process.h"
#include "support/e2e/upstream_wire.h"
#include "models/ai_service.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/api/api_proxy_config.h"
#include "services/api/api_service_base.h"
#include "services/storage/enhanced_secure_storage.h"
#include "startup/firebase_credential_source.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/virtual_time.h"
#include "support/stream_collector.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include <iostream>
#include <memory>
#include <vector>

// Readable bytes in failures (stream_collector.h has the QString form).
inline void PrintTo(const QByteArray &b, std::ostream *os) { *os << '"' << b.toStdString() << '"'; }

namespace orvel::test {

// The keys the proxy holds; the fake upstream expects exactly these.
inline constexpr const char *kAnthropicKey = "e2e-anthropic-key";
inline constexpr const char *kOpenAIKey = "e2e-openai-key";
inline constexpr const char *kGeminiKey = "e2e-gemini-key";
inline constexpr const char *kPerplexityKey = "e2e-perplexity-key";

// A fixed ID token, for tokens the emulator would never issue.
class FixedTokenSource final : public ProxyCredentialSource {
public:
  explicit FixedTokenSource(QString token) : _token(std::move(token)) {}
  bool hasCurrentUser() const override { return true; }
  QCoro::Task<std::optional<QString>> getIdToken(bool) override {
    std::optional<QString> token = _token;
    co_return token;
  }
  QCoro::Task<std::optional<QString>> getAppCheckToken(bool) override { co_return std::nullopt; }

private:
  QString _token;
};

inline std::shared_ptr<AIService> serviceRecord(AIServiceType type) {
  for (const AIService &s : AIService::getAllServices())
    if (s.type() == type) return std::make_shared<AIService>(s);
  return nullptr;
}

class EndToEndTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    emulatorHost = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST");
    if (emulatorHost.isEmpty())
      ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set (run under with-auth-emulator.sh)";
    EnhancedSecureStorage::setBackend(store);
    startProxy();
  }

  // One orvel-proxy, which the services made here reach. A fixture with
  // another deployment in front of the services starts that instead.
  virtual void startProxy() {
    proxy = std::make_unique<ProxyProcess>(proxyEnvironment());
    ASSERT_TRUE(proxy->start()) << "orvel-proxy did not start; its log:\n" << proxy->log().toStdString();
    proxyConfig = std::make_shared<ApiProxyConfig>(nullptr, proxy->baseUrl());
  }

  void TearDown() override {
    if (emulatorHost.isEmpty()) return;
    for (auto &s : _services) s->dispose();
    upstream.release();
    if (HasFailure() && proxy) std::cerr << "orvel-proxy log:\n" << proxy->log().toStdString() << std::endl;
    proxy.reset();
    pumpEvents();
    EnhancedSecureStorage::setBackend(nullptr);
  }

  QProcessEnvironment proxyEnvironment() const {
    QProcessEnvironment env = ProxyProcess::localEnvironment(emulatorHost);
    const QString base = upstream.url(QStringLiteral("/")).toString();
    env.insert("ANTHROPIC_API_KEY", kAnthropicKey);
    env.insert("OPENAI_API_KEY", kOpenAIKey);
    env.insert("GEMINI_API_KEY", kGeminiKey);
    env.insert("PERPLEXITY_API_KEY", kPerplexityKey);
    env.insert("FAL_KEY", "e2e-fal-key");
    env.insert("ANTHROPIC_BASE_URL", base + "anthropic");
    env.insert("OPENAI_BASE_URL", base + "openai");
    env.insert("GEMINI_BASE_URL", base + "gemini");
    env.insert("PERPLEXITY_BASE_URL", base + "perplexity");
    env.insert("FAL_QUEUE_BASE_URL", base + "fal");
    env.insert("FAL_REQUEST_SECRET", "e2e-request-secret-0123456789");
    // The tables here send every model's requests as one user within
    // seconds, far faster than a person does; the limits on calls at once
    // stay as deployed.
    if (!deployedPaidLimits)
      for (const char *perMinute : {"TEXT_CALLS_PER_MINUTE", "IMAGE_CALLS_PER_MINUTE", "FAL_SUBMITS_PER_MINUTE"})
        env.insert(perMinute, "100000");
    return env;
  }

  std::shared_ptr<FirebaseAuth> newAuth() {
    return FirebaseAuth::create(FirebaseAuth::Config{QStringLiteral("demo-api-key"), emulatorHost, nullptr,
                                                     std::make_shared<EnhancedSecureStorage>(), &time.timers()});
  }

  // Signs a new anonymous user in at the emulator, gives the proxy
  // configuration the app's credential source over it and fetches the token
  // the services send.
  QString signIn() {
    auth = newAuth();
    auto signedIn = probe(auth->signInAnonymously());
    EXPECT_TRUE(driveShortTimers([&] { return signedIn->done; })) << "no answer from the emulator";
    EXPECT_FALSE(signedIn->error) << errorText(signedIn->error).toStdString();
    proxyConfig->setCredentialSource(std::make_shared<FirebaseCredentialSource>(auth, nullptr));
    auto token = probe(proxyConfig->refreshAuthToken());
    EXPECT_TRUE(driveShortTimers([&] { return token->done; })) << "no ID token";
    EXPECT_FALSE(token->error) << errorText(token->error).toStdString();
    return token->value.value_or(QString());
  }

  bool driveShortTimers(const std::function<bool()> &done, int realMs = 20000) {
    return test::driveShortTimers(time, done, realMs);
  }

  template <class S> std::shared_ptr<S> make(AIServiceType type) {
    auto s = std::make_shared<S>(serviceRecord(type));
    s->setProxyConfig(proxyConfig);
    _services.push_back(s);
    return s;
  }

  // Runs a stream to its end.
  static std::unique_ptr<StreamCollector> collect(const Stream<QString> &stream) {
    auto c = std::make_unique<StreamCollector>(stream);
    EXPECT_TRUE(c->waitDone(20000)) << "the stream did not end";
    return c;
  }

  // Header values that carry the token anywhere.
  static QStringList headersHolding(const FakeHttpRequest &r, const QString &token) {
    QStringList out;
    for (const auto &[name, value] : r.headers)
      if (!token.isEmpty() && QString::fromUtf8(value).contains(token)) out << QString::fromUtf8(name);
    return out;
  }

  // Set before SetUp: the proxy keeps its default per-minute limits on
  // paid work too.
  bool deployedPaidLimits = false;
  QString emulatorHost;
  std::shared_ptr<InMemoryBackend> store = std::make_shared<InMemoryBackend>();
  FakeHttpServer upstream;
  std::unique_ptr<ProxyProcess> proxy;
  std::shared_ptr<FirebaseAuth> auth;
  // The proxy the services made here reach, and the tokens they send.
  std::shared_ptr<ApiProxyConfig> proxyConfig = std::make_shared<ApiProxyConfig>();

private:
  std::vector<std::shared_ptr<ApiServiceBase>> _services;
};

} // namespace orvel::test
