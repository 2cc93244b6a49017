// The account's callable functions against a loopback server speaking the
// callable protocol; the session is restored from the store and its token
// refreshed from the same server, so no emulator is needed.
#include "account_test_support.h"
#include "platform/firebase/callable_functions.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/keychain/in_memory_backend.h"
#include "services/account/auth_service.h"
#include "services/storage/enhanced_secure_storage.h"
#include "support/fake_http_server.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// The ID token the fake refresh route always hands back; the tests check that it reaches the
// functions unchanged, after "Bearer ", in the Authorization header.
const QByteArray kIdToken = "eyJhbGciOiJub25lIn0.eyJ1c2VyX2lkIjoidXNlci0xIn0.";

// App attestation that yields one fixed text for regular tokens and another for limited-use ones,
// so the header a request carries shows which kind the functions client asked for.
class FixedAppCheck final : public AppCheck {
public:
  QCoro::Task<std::optional<QString>> getToken(bool) override { co_return QStringLiteral("attest-regular"); }
  QCoro::Task<std::optional<QString>> getLimitedUseToken() override { co_return QStringLiteral("attest-limited"); }
};

// Wires an auth client, a callable-functions client and the account service to one loopback
// server, with the secure store backed by memory and all timers on virtual time.
class AuthServiceFunctionsTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    // Set before any client is built, so restoring the session reads the record put below.
    EnhancedSecureStorage::setBackend(store);
    const QString backend = QStringLiteral("emulator:127.0.0.1:%1").arg(server.port());
    // The record names the loopback server as its backend. A record for another backend is not
    // restored (the emulator tests show this), so this tag has to match the host the auth client
    // is given.
    store->put("auth_firebase_user",
               QStringLiteral(R"({"uid":"user-1","isAnonymous":true,"refreshToken":"refresh-1","backend":"%1"})").arg(backend));
    // Every token refresh goes to this path on the same server and succeeds with kIdToken for
    // user-1, so no real token service is reached.
    server.route("POST", "/securetoken.googleapis.com/v1/token",
                 FakeHttpResponse::json(R"({"id_token":")" + kIdToken +
                                        R"(","refresh_token":"refresh-1","expires_in":"3600","user_id":"user-1"})"));
    // The second field points the client at the loopback server; the timers come from virtual
    // time, so token expiry follows time.advance.
    auth = FirebaseAuth::create(FirebaseAuth::Config{
        "key", QStringLiteral("127.0.0.1:%1").arg(server.port()), {}, std::make_shared<EnhancedSecureStorage>(), &time.timers()});
    HttpClient::Options slow;
    slow.connectTimeout = 10min; // the functions' own limits are under test
    // With a base URL each function is reached at that URL plus "/" and its name, here /fn/<name>;
    // "r", "p" and "d" then do not appear in the address.
    functions = CallableFunctions::create(
        CallableFunctions::Config{"r", "p", "d", server.url("/fn"), auth, appCheck, HttpClient::create(slow), &time.timers()});
    // Created but not initialized: each test calls initialize, which restores user-1 from the
    // store.
    service = AuthService::create(auth, functions);
  }
  void TearDown() override {
    service->dispose();
    // Reset last, after the service is disposed, so no later test reaches this test's in-memory
    // store through the static backend.
    EnhancedSecureStorage::setBackend(nullptr);
  }

  // The answer of a function from now on.
  void answer(const char *function, FakeHttpResponse response) {
    // The route is added only on the first answer for a path and looks the response up when the
    // request arrives, so a later answer for the same function changes what the next call gets.
    const QByteArray path = QByteArray("/fn/") + function;
    if (!answers.contains(path))
      server.route("POST", path, [this, path](const FakeHttpRequest &) { return answers.value(path); });
    answers.insert(path, std::move(response));
  }
  void answer(const char *function, const QByteArray &json, int status = 200) {
    answer(function, FakeHttpResponse::json(json, status));
  }

  // Counts only function calls; refreshes on the token route are left out, so a test can assert
  // that validation stopped before any function was reached.
  int functionCalls() const {
    int n = 0;
    for (const auto &request : server.requests())
      if (request.path.startsWith("/fn/")) ++n;
    return n;
  }

  // The body of the last request of any kind, as a JSON object; a body that is no object gives an
  // empty Json, which then fails the comparisons.
  Json lastBody() const {
    return parseJsonObject(std::string_view(server.lastRequest().body.constData(), server.lastRequest().body.size()))
        .value_or(Json());
  }

  FakeHttpServer server;
  // Responses by full path, read by the routes at request time.
  QHash<QByteArray, FakeHttpResponse> answers;
  std::shared_ptr<InMemoryBackend> store = std::make_shared<InMemoryBackend>();
  // A plain AppCheck, so in most tests requests carry no attestation header.
  std::shared_ptr<AppCheck> appCheck = std::make_shared<AppCheck>();
  std::shared_ptr<FirebaseAuth> auth;
  std::shared_ptr<CallableFunctions> functions;
  std::shared_ptr<AuthService> service;
};

TEST_F(AuthServiceFunctionsTest, InvalidInputSendsNothing) {
  run(time, service->initialize());
  // 243 letters plus the 12 characters of "@example.com" make 255, one more than the 254 accepted
  // at the end of this test.
  const QString tooLong = QString(243, u'a') + "@example.com"; // 255 characters
  struct Case {
    const char *name;
    std::function<QCoro::Task<bool>()> call;
    QString failure;
  };
  // Every case must fail in validation, before any request: addresses need an "@" and a top-level
  // domain longer than one letter, codes exactly 8 ASCII digits (Arabic-Indic digits are refused),
  // and a well-formed address and code still fail when no code was sent.
  const std::vector<Case> cases = {
      {"no at sign", [&]() { return service->sendVerificationCode("not-an-email"); }, "Exception: Invalid email format"},
      {"one-letter tld", [&]() { return service->sendVerificationCode("me@example.c"); }, "Exception: Invalid email format"},
      {"255 characters", [&]() { return service->sendVerificationCode(tooLong); }, "Exception: Invalid email format"},
      {"bad address on verify", [&]() { return service->verifyAndLinkEmail("x@", "12345678"); },
       "Exception: Invalid email format"},
      {"7 digits", [&]() { return service->verifyAndLinkEmail("me@example.com", "1234567"); },
       "Exception: Invalid verification code format"},
      {"9 digits", [&]() { return service->verifyAndLinkEmail("me@example.com", "123456789"); },
       "Exception: Invalid verification code format"},
      {"a letter", [&]() { return service->verifyAndLinkEmail("me@example.com", "1234567a"); },
       "Exception: Invalid verification code format"},
      {"non-ASCII digits", [&]() { return service->verifyAndLinkEmail("me@example.com", QString::fromUtf8("١٢٣٤٥٦٧٨")); },
       "Exception: Invalid verification code format"},
      {"nothing pending", [&]() { return service->verifyAndLinkEmail("me@example.com", "12345678"); },
       "Exception: Email does not match pending verification"},
  };
  // failureOf gives "" on success, so a case that wrongly succeeds fails here with an empty text.
  for (const auto &c : cases) EXPECT_EQ(failureOf(time, c.call()), c.failure) << c.name;
  EXPECT_EQ(functionCalls(), 0);

  // Without a signed-in user the deletions stop before any call, too.
  auto signedOut = AuthService::create(auth, functions);
  // signedOut is never initialized, so it has no user although the store still holds one; the
  // refusals leave that record in place.
  EXPECT_EQ(failureOf(time, signedOut->deleteServerData()), "Exception: No user signed in");
  EXPECT_EQ(failureOf(time, signedOut->deleteAccount()), "Exception: No user signed in");
  EXPECT_EQ(functionCalls(), 0);
  EXPECT_TRUE(store->value("auth_firebase_user").has_value());
  // 242 letters plus 12 characters make 254, the longest address accepted.
  EXPECT_TRUE(AuthService::isValidEmail(QString(242, u'a') + "@example.com")); // 254 characters
}

TEST_F(AuthServiceFunctionsTest, LinksAVerifiedAddressOnce) {
  run(time, service->initialize());
  answer("sendEmailVerificationCode", R"({"result":{"success":true}})");
  answer("verifyEmailCode", R"({"result":{"success":true}})");

  // The stored session holds no ID token, so the bearer here is the one from the fake refresh
  // route; the body wraps the arguments in "data" and adds the user's uid.
  EXPECT_TRUE(run(time, service->sendVerificationCode("me@example.com")));
  const auto &sent = server.lastRequest();
  EXPECT_EQ(sent.path, "/fn/sendEmailVerificationCode");
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + kIdToken);
  EXPECT_TRUE(sent.header("Content-Type").value_or("").startsWith("application/json"));
  EXPECT_FALSE(sent.header("X-Firebase-AppCheck").has_value()); // no attestation on this platform
  EXPECT_EQ(lastBody(), Json::parse(R"({"data":{"email":"me@example.com","firebaseUid":"user-1"}})"));

  // Verifying an address other than the one a code was sent to is refused locally: the count stays
  // at one.
  EXPECT_EQ(failureOf(time, service->verifyAndLinkEmail("other@example.com", "12345678")),
            "Exception: Email does not match pending verification");
  EXPECT_EQ(functionCalls(), 1);

  int changes = 0;
  // Connected only now, so the count covers the verification alone.
  QObject::connect(service.get(), &AuthService::changed, [&]() { ++changes; });
  // The code is sent as text, keeping its leading zero.
  EXPECT_TRUE(run(time, service->verifyAndLinkEmail("me@example.com", "01234567")));
  EXPECT_EQ(lastBody(), Json::parse(R"({"data":{"email":"me@example.com","code":"01234567","firebaseUid":"user-1"}})"));
  EXPECT_EQ(service->linkedEmail(), "me@example.com");
  EXPECT_TRUE(service->isEmailVerified());
  // The link is kept as two store entries, which a later initialize reads back.
  EXPECT_EQ(store->value("auth_linked_email"), "me@example.com");
  EXPECT_EQ(store->value("auth_email_verified"), "true");
  EXPECT_GE(changes, 1);

  // Once an address is linked, both sending and verifying are refused before any call: the count
  // stays at two.
  EXPECT_EQ(failureOf(time, service->sendVerificationCode("new@example.com")),
            "Exception: Email is already linked and cannot be changed");
  EXPECT_EQ(failureOf(time, service->verifyAndLinkEmail("me@example.com", "01234567")),
            "Exception: Email is already linked and cannot be changed");
  EXPECT_EQ(functionCalls(), 2);

  // A later start reads the link back.
  auto next = AuthService::create(auth, functions);
  // A second service over the same clients and store restores the link without any function call.
  run(time, next->initialize());
  EXPECT_EQ(next->linkedEmail(), "me@example.com");
  EXPECT_TRUE(next->isEmailVerified());
  next->dispose();
}

TEST_F(AuthServiceFunctionsTest, RefusalsGiveTheAnswersErrorOrTheFixedMessage) {
  run(time, service->initialize());
  // Each function once without "error", once with it.
  struct Case {
    const char *function;
    std::function<QString()> call;
    QString fallback;
  };
  const std::vector<Case> cases = {
      {"sendEmailVerificationCode", [&]() { return failureOf(time, service->sendVerificationCode("me@example.com")); },
       "Failed to send verification code"},
      {"deleteUserData", [&]() { return failureOf(time, service->deleteServerData()); }, "Failed to delete server data"},
      {"exportUserData", [&]() { return failureOf(time, service->exportUserData()); }, "Export failed"},
  };
  // The first answer has no "error" and yields the function's fixed message; the second does, and
  // its text is used instead.
  for (const auto &c : cases) {
    answer(c.function, R"({"result":{"success":false}})");
    EXPECT_EQ(c.call(), "Exception: " + c.fallback) << c.function;
    answer(c.function, R"({"result":{"success":false,"error":"Try again tomorrow"}})");
    EXPECT_EQ(c.call(), "Exception: Try again tomorrow") << c.function;
  }

  // A code has to be pending for verifyAndLinkEmail to reach the server.
  answer("sendEmailVerificationCode", R"({"result":{"success":true}})");
  ASSERT_TRUE(run(time, service->sendVerificationCode("me@example.com")));
  answer("verifyEmailCode", R"({"result":{"success":false}})");
  // A refused verification has its own fixed message, and no address is linked.
  EXPECT_EQ(failureOf(time, service->verifyAndLinkEmail("me@example.com", "12345678")), "Exception: Invalid verification code");
  EXPECT_EQ(service->linkedEmail(), std::nullopt);

  // An answer that is no object is a type error; a function error passes unchanged.
  answer("deleteUserData", R"({"result":"done"})");
  // A result that is a string and not an object fails as a type error.
  EXPECT_TRUE(failureOf(time, service->deleteServerData()).startsWith("TypeError: "));
  // A 401 with an error body: its status becomes the lowercase code in brackets and its message
  // passes through.
  answer("deleteUserData", R"({"error":{"status":"UNAUTHENTICATED","message":"Sign in first"}})", 401);
  EXPECT_EQ(failureOf(time, service->deleteServerData()),
            "FirebaseFunctionsException: [firebase_functions/unauthenticated] Sign in first");
  // A body that is not JSON gives the code "unknown" and the message "UNKNOWN".
  answer("deleteUserData", "<html>bad gateway</html>", 502);
  EXPECT_EQ(failureOf(time, service->deleteServerData()), "FirebaseFunctionsException: [firebase_functions/unknown] UNKNOWN");
}

TEST_F(AuthServiceFunctionsTest, ExportsWithinThirtySeconds) {
  // Replaces the fixture's attestation before the new functions client below is built with it, and
  // activates it first.
  appCheck = std::make_shared<FixedAppCheck>();
  run(time, appCheck->activate());
  functions =
      CallableFunctions::create(CallableFunctions::Config{"r", "p", "d", server.url("/fn"), auth, appCheck, {}, &time.timers()});
  // Replaces the service from SetUp; TearDown disposes this one.
  service = AuthService::create(auth, functions);
  run(time, service->initialize());

  answer("exportUserData", R"({"result":{"success":true,"data":{"user":{"id":"user-1"},"conversations":[]}}})");
  const Json exported = run(time, service->exportUserData());
  EXPECT_EQ(exported, Json::parse(R"({"user":{"id":"user-1"},"conversations":[]})"));
  // A call with no arguments sends "data" as null.
  EXPECT_EQ(lastBody(), Json::parse(R"({"data":null})"));
  // The regular token is sent, not the limited-use one.
  EXPECT_EQ(server.lastRequest().header("X-Firebase-AppCheck"), "attest-regular"); // limited-use token off

  // The server takes the request and never answers, so only the call's own deadline can end it.
  answer("exportUserData", FakeHttpResponse::silent());
  auto pending = probe(service->exportUserData());
  // Waits until the request is held at the server before moving virtual time, so the deadline is
  // measured from a request in flight.
  ASSERT_TRUE(server.waitForStalled(1));
  // 29 s later the call is still pending; one more second, 30 s in all, ends it with
  // deadline-exceeded.
  time.advance(29s);
  EXPECT_FALSE(pending->done);
  time.advance(1s);
  ASSERT_TRUE(pending->done);
  EXPECT_EQ(errorText(pending->error), "FirebaseFunctionsException: [firebase_functions/deadline-exceeded] DEADLINE_EXCEEDED");
  // Lets the held request go, so the server can shut down.
  server.release();
}

TEST(CallableFunctionsTest, AddressesFunctionsInTheirRegion) {
  auto functions = CallableFunctions::create(
      CallableFunctions::Config{"us-central1", "orvel-ai", "cloudfunctions.net", std::nullopt, nullptr, nullptr, {}});
  EXPECT_EQ(functions->urlOf("exportUserData").toString(), "https://us-central1-orvel-ai.cloudfunctions.net/exportUserData");
  auto local = CallableFunctions::create(
      CallableFunctions::Config{"r", "p", "d", QUrl("http://127.0.0.1:5001/demo/us-central1"), nullptr, nullptr, {}});
  EXPECT_EQ(local->urlOf("f").toString(), "http://127.0.0.1:5001/demo/us-central1/f");
}

} // namespace
