// Against the real Auth emulator (tests/support/with-auth-emulator.sh);
// skipped when FIREBASE_AUTH_EMULATOR_HOST is not set.
#include "account_test_support.h"
#include "counting_http_client.h"
#include "platform/firebase/callable_functions.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/account/auth_service.h"
#include "services/storage/enhanced_secure_storage.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include "support/required_component.h"

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// The decoded middle part of a three-part token as JSON; any other shape, or a payload that is not
// JSON, gives an empty Json.
Json jwtPayload(const QString &token) {
  const QStringList parts = token.split(u'.');
  if (parts.size() != 3) return {};
  const QByteArray payload =
      QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return parseJson(std::string_view(payload.constData(), payload.size())).value_or(Json());
}

class FirebaseAuthEmulatorTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    host = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST");
    // Without the variable the test is skipped before the store's backend is set.
    if (host.isEmpty())
      ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set (run under with-auth-emulator.sh)";
    EnhancedSecureStorage::setBackend(store);
  }
  void TearDown() override { EnhancedSecureStorage::setBackend(nullptr); }

  // Each call builds a new client over the same store and the same counting client, so a later
  // instance restores what an earlier one saved, and counts cover all instances.
  std::shared_ptr<FirebaseAuth> newAuth() {
    return FirebaseAuth::create(FirebaseAuth::Config{QStringLiteral("demo-api-key"), host, http,
                                                     std::make_shared<EnhancedSecureStorage>(), &time.timers()});
  }

  // The refresh token the emulator handed out at the last sign-up.
  QString lastRefreshToken() const {
    // Searches from the newest exchange back and skips sign-ups that never got a response.
    for (auto it = http->exchanges().crbegin(); it != http->exchanges().crend(); ++it)
      if (it->request.url.path().endsWith(QLatin1String("accounts:signUp")) && it->response) {
        const auto body = parseJsonObject(it->response->bodyText());
        // Empty when the body is no object or lacks the field.
        return body ? jsonString(*body, "refreshToken").value_or(QString()) : QString();
      }
    return {};
  }

  QString host;
  std::shared_ptr<InMemoryBackend> store = std::make_shared<InMemoryBackend>();
  std::shared_ptr<CountingHttpClient> http = std::make_shared<CountingHttpClient>();
};

TEST_F(FirebaseAuthEmulatorTest, SignsInAnonymouslyAndKeepsTheRefreshTokenOnlyInTheStore) {
  auto auth = newAuth();
  std::vector<std::optional<FirebaseUser>> states;
  auto subscription = auth->authStateChanges().listen([&](const auto &user) { states.push_back(user); });

  const UserCredential credential = run(time, auth->signInAnonymously());
  EXPECT_TRUE(credential.isNewUser);
  EXPECT_TRUE(credential.user.isAnonymous);
  ASSERT_FALSE(credential.user.uid.isEmpty());
  ASSERT_EQ(auth->currentUser(), credential.user);
  // The listener first hears the state at subscription, then the signed-in user; the wait lets
  // both arrive.
  ASSERT_TRUE(drive(time, [&]() { return states.size() >= 2; }));
  EXPECT_EQ(states.front(), std::nullopt); // the state at subscription: nobody yet
  EXPECT_EQ(states.back(), credential.user);
  // The sign-up itself hands out an ID token, so nothing has been refreshed yet.
  EXPECT_EQ(http->countTo("securetoken"), 0);

  // A second sign-in keeps the anonymous account.
  EXPECT_FALSE(run(time, auth->signInAnonymously()).isNewUser);
  // Still one sign-up: the second sign-in reuses the account.
  EXPECT_EQ(http->countTo("accounts:signUp"), 1);

  const QString refreshToken = lastRefreshToken();
  ASSERT_FALSE(refreshToken.isEmpty());
  const QString idToken = run(time, auth->getIdToken()).value();
  QStringList holders;
  // The ID token must appear in no stored value, and the refresh token only in the session record.
  for (auto it = store->items().cbegin(); it != store->items().cend(); ++it) {
    EXPECT_FALSE(it.value().contains(idToken)) << it.key().toStdString();
    if (it.value().contains(refreshToken)) holders << it.key();
  }
  EXPECT_EQ(holders, QStringList{"auth_firebase_user"});

  // Subscribing later hears the current user at once.
  std::optional<FirebaseUser> late;
  bool heard = false;
  auto lateSubscription = auth->authStateChanges().listen([&](const auto &user) {
    late = user;
    heard = true;
  });
  ASSERT_TRUE(drive(time, [&]() { return heard; }));
  EXPECT_EQ(late, credential.user);
}

// A development build carries no API key; the emulator refuses requests
// without one, so sign-up and refresh there send a placeholder.
TEST_F(FirebaseAuthEmulatorTest, ABuildWithoutAnApiKeySignsInAndRefreshesAtTheEmulator) {
  // An empty API key stands for the build without one.
  auto auth = FirebaseAuth::create(
      FirebaseAuth::Config{QString(), host, http, std::make_shared<EnhancedSecureStorage>(), &time.timers()});
  const FirebaseUser user = run(time, auth->signInAnonymously()).user;
  ASSERT_FALSE(user.uid.isEmpty());
  const QString forced = run(time, auth->getIdToken(true)).value();
  EXPECT_EQ(jwtPayload(forced)["user_id"], user.uid.toStdString());
  // Exactly one refresh: the forced one.
  EXPECT_EQ(http->countTo("securetoken"), 1);
}

TEST_F(FirebaseAuthEmulatorTest, IdTokensAreCachedAndRefreshedWhenForcedOrDue) {
  auto auth = newAuth();
  const FirebaseUser user = run(time, auth->signInAnonymously()).user;
  const QString first = run(time, auth->getIdToken(false)).value();
  EXPECT_EQ(jwtPayload(first)["user_id"], user.uid.toStdString());
  // No refresh: the sign-up's token is used.
  EXPECT_EQ(http->countTo("securetoken"), 0); // the sign-up's token is still fresh

  const QString forced = run(time, auth->getIdToken(true)).value();
  EXPECT_EQ(http->countTo("securetoken"), 1);
  EXPECT_EQ(jwtPayload(forced)["user_id"], user.uid.toStdString());
  // Two unforced calls after the forced one send nothing more.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run(time, auth->getIdToken(false)), forced); // served from the cache
  EXPECT_EQ(http->countTo("securetoken"), 1);

  // Two callers while a refresh runs share it.
  time.advance(56min); // within five minutes of the hour's expiry
  // Both calls start before either is driven, so the second finds the first one's refresh running;
  // only one more refresh request is sent, and both get the same token.
  auto a = probe(auth->getIdToken(false));
  auto b = probe(auth->getIdToken(false));
  ASSERT_TRUE(drive(time, [&]() { return a->done && b->done; }));
  ASSERT_FALSE(a->error);
  ASSERT_FALSE(b->error);
  EXPECT_EQ(a->value, b->value);
  EXPECT_EQ(http->countTo("securetoken"), 2);
}

TEST_F(FirebaseAuthEmulatorTest, RestoresTheSessionFromTheStore) {
  auto first = newAuth();
  const FirebaseUser user = run(time, first->signInAnonymously()).user;

  auto restored = newAuth();
  // Restores the user the first client saved, without signing up.
  run(time, restored->initialize());
  EXPECT_EQ(restored->currentUser(), user);
  // Noted so the service's initialize can be shown not to sign up again.
  const int signUps = http->countTo("accounts:signUp");

  // The account service takes the restored user instead of a new account.
  auto service = AuthService::create(restored, CallableFunctions::create(CallableFunctions::Config{
                                                   "r", "p", "d", QUrl("http://127.0.0.1:9/"), restored, {}, http}));
  int changes = 0;
  QObject::connect(service.get(), &AuthService::changed, [&]() { ++changes; });
  // The service's functions are never called in this test; initialize takes the restored user.
  run(time, service->initialize());
  EXPECT_EQ(service->currentUser(), user);
  EXPECT_EQ(http->countTo("accounts:signUp"), signUps);
  EXPECT_GE(changes, 1);
  // The device ID has the form of a random (version 4) UUID in lowercase hex, and is kept under
  // its own store key.
  const QString deviceId = run(time, AuthService::getDeviceId());
  EXPECT_TRUE(
      QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$").match(deviceId).hasMatch())
      << deviceId.toStdString();
  EXPECT_EQ(store->value("auth_device_id"), deviceId);

  // The restored session's refresh token still works against the backend.
  const QString token = run(time, restored->getIdToken()).value();
  // The restored refresh token still works at the emulator.
  EXPECT_EQ(jwtPayload(token)["user_id"], user.uid.toStdString());

  // A session stored for another backend is not taken.
  auto production = FirebaseAuth::create(
      FirebaseAuth::Config{QStringLiteral("demo-api-key"), std::nullopt, http, std::make_shared<EnhancedSecureStorage>()});
  // Without an emulator host the client does not take the record tagged for the emulator, so it
  // starts signed out.
  run(time, production->initialize());
  EXPECT_EQ(production->currentUser(), std::nullopt);
  service->dispose();
}

TEST_F(FirebaseAuthEmulatorTest, AnAccountAlreadyGoneFromTheBackendIsDeletedLocally) {
  auto auth = newAuth();
  auto service = AuthService::create(
      auth, CallableFunctions::create(CallableFunctions::Config{"r", "p", "d", QUrl("http://127.0.0.1:9/"), auth, {}, http}));
  run(time, service->initialize());
  ASSERT_TRUE(service->currentUser().has_value());
  store->put("auth_linked_email", "me@example.com");
  // A second client restores the same stored session and deletes the account at the backend, so
  // the service's own client still holds a session for an account that no longer exists.
  auto elsewhere = newAuth(); // the same session, as the server's deletion sees it
  run(time, elsewhere->initialize());
  run(time, elsewhere->deleteUser());

  // Saved before deleteAccount clears the current user.
  const QString goneUid = service->currentUser()->uid;

  // Succeeds although the backend no longer knows the account, and clears the local session, the
  // linked address and their store entries.
  run(time, service->deleteAccount());
  EXPECT_EQ(service->currentUser(), std::nullopt);
  EXPECT_EQ(auth->currentUser(), std::nullopt) << "the client kept the removed account's session";
  EXPECT_FALSE(store->value("auth_firebase_user").has_value());
  EXPECT_EQ(service->linkedEmail(), std::nullopt);
  EXPECT_FALSE(store->value("auth_linked_email").has_value());
  // The next sign-in makes a new account, as after a deletion here.
  const UserCredential next = run(time, service->signInAnonymously());
  // A new account with a new uid, not the deleted one.
  EXPECT_TRUE(next.isNewUser);
  EXPECT_NE(next.user.uid, goneUid);
  service->dispose();
}

TEST_F(FirebaseAuthEmulatorTest, DeletingTheAccountSignsOutEverywhere) {
  auto auth = newAuth();
  auto service = AuthService::create(
      auth, CallableFunctions::create(CallableFunctions::Config{"r", "p", "d", QUrl("http://127.0.0.1:9/"), auth, {}, http}));
  // The store is empty, so initialize signs up a new anonymous account.
  run(time, service->initialize()); // signs in anonymously: the store is empty
  ASSERT_TRUE(service->currentUser().has_value());
  EXPECT_EQ(http->countTo("accounts:signUp"), 1);
  // Copied to put back after the deletion.
  const QString sessionRecord = store->value("auth_firebase_user").value_or(QString());
  ASSERT_FALSE(sessionRecord.isEmpty());
  store->put("auth_linked_email", "me@example.com");
  // The settings entry also holds the link, next to unrelated settings.
  store->put("settings_data", R"({"linkedEmail":"me@example.com","isEmailVerified":true,"fontSize":14})");

  run(time, service->deleteAccount());
  EXPECT_EQ(service->currentUser(), std::nullopt);
  EXPECT_EQ(auth->currentUser(), std::nullopt);
  EXPECT_EQ(service->linkedEmail(), std::nullopt);
  // Every account entry is gone, the device ID too.
  for (const char *key : {"auth_firebase_user", "auth_device_id", "auth_linked_email", "auth_email_verified"})
    EXPECT_FALSE(store->value(key).has_value()) << key;
  // The settings entry stays: only its linkedEmail is set to null, and fontSize is kept.
  const auto settings = parseJsonObject(store->value("settings_data").value_or(QString()));
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE((*settings)["linkedEmail"].is_null());
  EXPECT_EQ((*settings)["fontSize"], 14);
  // A second deletion finds no user and fails before any request.
  EXPECT_EQ(failureOf(time, service->deleteAccount()), "Exception: No user signed in");

  // A copy of the old session cannot come back: the backend refuses it and
  // the restored client signs out.
  store->put("auth_firebase_user", sessionRecord);
  auto stale = newAuth();
  // Restoring accepts the copied record without asking the backend, so the client starts signed
  // in.
  run(time, stale->initialize());
  ASSERT_TRUE(stale->currentUser().has_value());
  // The forced refresh is refused by the backend; the client then signs out and removes the record
  // from the store.
  const QString failure = failureOf(time, stale->getIdToken(true));
  EXPECT_TRUE(failure.startsWith("FirebaseAuthException: [firebase_auth/")) << failure.toStdString();
  EXPECT_EQ(stale->currentUser(), std::nullopt);
  EXPECT_FALSE(store->value("auth_firebase_user").has_value());
  service->dispose();
}

} // namespace
