// A stored account that cannot be read is never replaced: no sign-up, no
// registration, no write, "account unavailable" until a later read works.
// The store is the in-memory backend with injected read failures; the
// backends are loopback fakes that count sign-ups and registrations.
#include "account_test_support.h"
#include "platform/firebase/callable_functions.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/firebase/firebase_installations.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/account/auth_service.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/fake_http_server.h"
#include "unit/services/catalogue/fake_remote_config_backend.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

using Op = InMemoryBackend::Op;

const QString kSessionKey = QStringLiteral("auth_firebase_user");
const QString kDeviceIdKey = QStringLiteral("auth_device_id");
const QString kDeviceId = QStringLiteral("6f1c2a7e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");

class StoredAccountTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    EnhancedSecureStorage::setBackend(store);
    session =
        QStringLiteral(R"({"uid":"user-1","isAnonymous":true,"refreshToken":"refresh-1","backend":"emulator:127.0.0.1:%1"})")
            .arg(server.port());
    server.route(
        "POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp",
        FakeHttpResponse::json(R"({"localId":"user-new","idToken":"id-new","refreshToken":"refresh-new","expiresIn":"3600"})"));
    auth = FirebaseAuth::create(FirebaseAuth::Config{
        "key", QStringLiteral("127.0.0.1:%1").arg(server.port()), {}, std::make_shared<EnhancedSecureStorage>()});
    functions = CallableFunctions::create(CallableFunctions::Config{"r", "p", "d", server.url("/fn"), auth, {}, {}});
    service = AuthService::create(auth, functions);
    QObject::connect(service.get(), &AuthService::accountUnavailableChanged,
                     [this](bool unavailable) { unavailableSignals.push_back(unavailable); });
  }
  void TearDown() override {
    service->dispose();
    EnhancedSecureStorage::setBackend(nullptr);
  }

  int signUps() const {
    int n = 0;
    for (const auto &request : server.requests()) n += request.path.endsWith("accounts:signUp") ? 1 : 0;
    return n;
  }

  FakeHttpServer server;
  std::shared_ptr<InMemoryBackend> store = std::make_shared<InMemoryBackend>();
  QString session;
  std::shared_ptr<FirebaseAuth> auth;
  std::shared_ptr<CallableFunctions> functions;
  std::shared_ptr<AuthService> service;
  std::vector<bool> unavailableSignals;
};

TEST_F(StoredAccountTest, AFailedSessionReadSignsNothingUpUntilTheStoreAnswers) {
  store->put(kSessionKey, session);
  store->put(kDeviceIdKey, kDeviceId);
  store->setFailingKey(Op::Read, kSessionKey);

  run(time, service->initialize());
  EXPECT_EQ(signUps(), 0);
  EXPECT_TRUE(service->isAccountUnavailable());
  EXPECT_FALSE(service->isSignedIn());
  EXPECT_EQ(unavailableSignals, std::vector<bool>{true});
  EXPECT_EQ(store->callCount(Op::Read, kSessionKey), 4); // tried again after 50, 150 and 400 ms
  EXPECT_EQ(store->callCount(Op::Write), 0);
  EXPECT_EQ(store->callCount(Op::Remove), 0);
  EXPECT_EQ(store->value(kSessionKey), session);

  // Nothing else may put a new account in its place meanwhile.
  EXPECT_TRUE(failureOf(time, auth->signInAnonymously()).contains("keychain-unavailable"));
  EXPECT_TRUE(failureOf(time, auth->signOut()).contains("keychain-unavailable"));
  EXPECT_EQ(signUps(), 0);
  EXPECT_EQ(store->value(kSessionKey), session);

  // A resume while the store still fails changes nothing; one after it
  // recovers restores the stored account.
  run(time, service->onAppResume());
  EXPECT_TRUE(service->isAccountUnavailable());
  store->setFailingKey(Op::Read, kSessionKey, false);
  run(time, service->onAppResume());
  EXPECT_FALSE(service->isAccountUnavailable());
  EXPECT_EQ(unavailableSignals, (std::vector<bool>{true, false}));
  ASSERT_TRUE(service->currentUser());
  EXPECT_EQ(service->currentUser()->uid, "user-1");
  EXPECT_EQ(signUps(), 0);
  EXPECT_EQ(store->value(kSessionKey), session);
  EXPECT_EQ(store->value(kDeviceIdKey), kDeviceId);

  // Resuming with the account available does nothing more.
  const int reads = store->callCount(Op::Read);
  run(time, service->onAppResume());
  EXPECT_EQ(store->callCount(Op::Read), reads);
}

TEST_F(StoredAccountTest, OnlyAnAbsentSessionSignsUp) {
  run(time, service->initialize());
  EXPECT_EQ(signUps(), 1);
  EXPECT_FALSE(service->isAccountUnavailable());
  EXPECT_TRUE(unavailableSignals.empty());
  ASSERT_TRUE(service->currentUser());
  EXPECT_EQ(service->currentUser()->uid, "user-new");
  const auto stored = store->value(kSessionKey);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->contains("refresh-new"));
}

// Start-up waits only for the stored part: it asks nothing of the network;
// the sign-up of an installation without an account comes after, once.
TEST_F(StoredAccountTest, TheStoredPartSignsNothingUpAndTheCompletionSignsUpOnce) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "a stored account" : "no account yet");
    store = std::make_shared<InMemoryBackend>();
    store->setAbsenceKnown(true);
    EnhancedSecureStorage::setBackend(store);
    if (stored) store->put(kSessionKey, session);
    auth = FirebaseAuth::create(FirebaseAuth::Config{
        "key", QStringLiteral("127.0.0.1:%1").arg(server.port()), {}, std::make_shared<EnhancedSecureStorage>()});
    service = AuthService::create(auth, functions);
    const int before = server.requestCount();

    run(time, service->initializeFromStore());
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_EQ(service->isSignedIn(), stored);
    EXPECT_FALSE(service->isAccountUnavailable());
    EXPECT_TRUE(store->value(kDeviceIdKey)); // the installation id exists from the first start

    run(time, service->completeInitialization());
    run(time, service->completeInitialization());
    EXPECT_EQ(signUps(), 1); // the first round's, never the stored account's
    ASSERT_TRUE(service->currentUser());
    EXPECT_EQ(service->currentUser()->uid, stored ? "user-1" : "user-new");
    service->dispose();
  }
}

TEST_F(StoredAccountTest, AFailedInstallationIdReadIsNeverReplacedByANewOne) {
  store->put(kSessionKey, session);
  store->put(kDeviceIdKey, kDeviceId);
  store->setFailingKey(Op::Read, kDeviceIdKey);
  run(time, service->initialize());
  EXPECT_FALSE(service->isAccountUnavailable()); // the account itself was read
  EXPECT_EQ(store->callCount(Op::Write, kDeviceIdKey), 0);
  EXPECT_TRUE(failureOf(time, AuthService::getDeviceId()).contains("could not be read"));
  EXPECT_EQ(store->value(kDeviceIdKey), kDeviceId);

  store->setFailingKey(Op::Read, kDeviceIdKey, false);
  EXPECT_EQ(run(time, AuthService::getDeviceId()), kDeviceId);
}

TEST_F(StoredAccountTest, AFailedInstallationsReadRegistersNothing) {
  FakeRemoteConfigBackend backend;
  const FirebaseOptions options = backend.options();
  auto first = FirebaseInstallations::create({options, nullptr, std::make_shared<EnhancedSecureStorage>()});
  const QString fid = run(time, first->getId());
  ASSERT_EQ(backend.registrationCount(), 1);
  const auto stored = store->value("auth_firebase_installation");
  ASSERT_TRUE(stored);

  // Next start, the store fails: no new identity over the stored one.
  store->setFailingKey(Op::Read, "auth_firebase_installation");
  store->clearCalls();
  auto next = FirebaseInstallations::create({options, nullptr, std::make_shared<EnhancedSecureStorage>()});
  EXPECT_TRUE(failureOf(time, next->getId()).contains("could not be read"));
  EXPECT_TRUE(failureOf(time, next->getToken()).contains("could not be read"));
  EXPECT_EQ(backend.registrationCount(), 1);
  EXPECT_EQ(store->callCount(Op::Write), 0);
  EXPECT_EQ(store->callCount(Op::Remove), 0);
  EXPECT_EQ(store->value("auth_firebase_installation"), stored);

  // Once it answers, the stored identity is used.
  store->setFailingKey(Op::Read, "auth_firebase_installation", false);
  EXPECT_EQ(run(time, next->getId()), fid);
  EXPECT_EQ(backend.registrationCount(), 1);
}

} // namespace
