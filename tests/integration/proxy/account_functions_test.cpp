// The callable account functions against the real Auth emulator: linking an
// e-mail address with a code, export and deletion, with the user taken from
// the verified ID token only.
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include "base64url.h"
#include "email_link_state.h"
#include "jwt.h"
#include "emulator_accounts.h"
#include "proxy_harness.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

// Keeps the codes it is given, as a mailbox would.
struct Mailbox {
  // The proxy's delivery appends to `sent` while the test thread reads it, so every access to
  // `sent` takes this lock, including the direct append in `deliver`.
  std::mutex mutex;
  // Entries are kept in delivery order, and `lastCodeFor` depends on that order to find the newest
  // code for an address.
  std::vector<std::pair<std::string, std::string>> sent; // address, code

  // Scans from the newest entry back, so after a resend it returns the latest code rather than the
  // first. The address match is exact and case-sensitive. An address that was never mailed gives
  // an empty string.
  std::string lastCodeFor(const std::string &email) {
    std::lock_guard lock(mutex);
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->first == email) return it->second;
    return {};
  }
  // Counts deliveries to every address. Tests read it before and after a refused send to show that
  // the refusal mailed nothing.
  std::size_t size() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
};

// Stands in for delivery in the harness: every code the proxy sends lands in the shared `Mailbox`,
// where the test can read it back.
class MailboxMailer final : public CodeMailer {
public:
  // The box is shared with the fixture, and in some tests with a second harness, so every
  // instance's mail lands in one place.
  explicit MailboxMailer(std::shared_ptr<Mailbox> box) : _box(std::move(box)) {}
  // Records the pair under the box's lock and always reports success, so the functions never see a
  // failed delivery here.
  Task<bool> deliver(std::string email, std::string code) override {
    std::lock_guard lock(_box->mutex);
    _box->sent.emplace_back(email, code);
    co_return true;
  }

private:
  std::shared_ptr<Mailbox> _box;
};

class AccountFunctionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An empty optional means the emulator host variable is unset, which skips the test instead of
    // failing it.
    accounts = EmulatorAccounts::fromEnvironment();
    if (!accounts)
      ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set (run under tests/support/with-auth-emulator.sh)";
    // A new box for each test, so `size()` counts only that test's sends.
    mailbox = std::make_shared<Mailbox>();
    // These drive the functions' own limits (bursts of guesses included);
    // the bound on calls has its own test (account_service_load_test.cpp).
    proxy = std::make_unique<ProxyHarness>(nullptr, nullptr,
                                           ProxyHarness::Env{{"FIREBASE_PROJECT_ID", kEmulatorProject},
                                                             {"FIREBASE_AUTH_EMULATOR_HOST", accounts->host()},
                                                             {"ACCOUNT_CALLS_PER_MINUTE", "1000"}},
                                           std::make_unique<MailboxMailer>(mailbox));
  }

  // The function's answer: the HTTP status and the parsed body.
  struct Answer {
    unsigned status;
    json body;
    // A null json when the body has no "result", for example when the reply is in the error form.
    // A comparison with `ok()` or `failure()` then fails instead of throwing.
    json result() const { return body.value("result", json()); }
    // An empty string when there is no "error" object or it has no "status".
    std::string errorStatus() const { return body.contains("error") ? body["error"].value("status", "") : ""; }
  };

  // Wraps `data` in the callable envelope {"data": ...}. An empty token removes the Authorization
  // header entirely, so the anonymous case sends no header at all rather than an empty Bearer
  // value.
  Answer call(const std::string &name, const json &data, const std::string &idToken) {
    Request req = proxy->post("/" + name, json{{"data", data}}.dump());
    if (idToken.empty()) req.erase(http::field::authorization);
    else req.set(http::field::authorization, "Bearer " + idToken);
    Reply reply = proxy->send(req);
    return {reply.status, reply.json()};
  }

  // `claimedUid` defaults to null. Tests pass another user's uid here to show that the function
  // goes by the token's user, not by this field.
  json send(const EmulatorUser &u, const std::string &email, const json &claimedUid = nullptr) {
    return call("sendEmailVerificationCode", {{"email", email}, {"firebaseUid", claimedUid}}, u.idToken).result();
  }
  json verify(const EmulatorUser &u, const std::string &email, const std::string &code, const json &claimedUid = nullptr) {
    return call("verifyEmailCode", {{"email", email}, {"code", code}, {"firebaseUid", claimedUid}}, u.idToken).result();
  }

  // The refusal object a function returns in its result. Tests compare it whole, so the exact
  // message text matters.
  static json failure(const char *message) { return {{"success", false}, {"error", message}}; }
  // Built once as a function-local static, so callers can take it by reference.
  static const json &ok() {
    static const json j = {{"success", true}};
    return j;
  }
  // The user's token as the emulator would issue it now, by the proxy's
  // clock (its tokens carry no signature); for tests that pass an hour.
  EmulatorUser renewed(const EmulatorUser &u) const {
    // Assumes the token parses. The emulator's tokens are plain JWTs, so header and payload can be
    // read and rewritten.
    auto jwt = Jwt::parse(u.idToken);
    json payload = jwt->payload;
    // Uses the proxy's clock rather than wall time, because tests move that clock forward by an
    // hour or more.
    const long long now = proxy->clock().seconds();
    payload["iat"] = now;
    payload["auth_time"] = now;
    // Valid for one hour from the proxy's current time.
    payload["exp"] = now + 3600;
    // `rfind('.')` keeps the leading dot, so joining the parts below gives header.payload followed
    // by the old last segment.
    const std::string signature = u.idToken.substr(u.idToken.rfind('.'));
    return {u.uid, base64UrlEncode(jwt->header.dump()) + "." + base64UrlEncode(payload.dump()) + signature};
  }

  // A valid code that is not `code`.
  static std::string otherThan(const std::string &code) { return code == "12345678" ? "87654321" : "12345678"; }

  std::optional<EmulatorAccounts> accounts;
  std::shared_ptr<Mailbox> mailbox;
  std::unique_ptr<ProxyHarness> proxy;
};

} // namespace

// Alice and Mallory are two separate emulator accounts. Throughout the test, the token decides
// whose record is touched.
TEST_F(AccountFunctionsTest, LinksTheAddressOfTheTokensUserOnlyWithItsOwnCode) {
  const auto alice = accounts->signUp();
  const auto mallory = accounts->signUp();
  const std::string email = "alice@example.com";

  // The claimed user id is ignored: the code goes into the caller's record.
  EXPECT_EQ(send(alice, email, mallory.uid), ok());
  const std::string code = mailbox->lastCodeFor(email);
  ASSERT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
  // A missing customAttributes reads as "", so an empty value shows the send wrote nothing to
  // Mallory's record.
  EXPECT_EQ(accounts->lookup(mallory.uid)->value("customAttributes", ""), "");
  // The pending address is stored in Alice's own record.
  EXPECT_NE(accounts->lookup(alice.uid)->value("customAttributes", "").find(email), std::string::npos);

  // Another user's token gets nowhere with it, whatever it claims to be.
  EXPECT_EQ(verify(mallory, email, code, alice.uid), failure("Email does not match pending verification"));
  proxy->clock().advance(std::chrono::seconds(60)); // the address's wait after one send
  // Once the address's one-minute wait has passed, Mallory can start his own pending state for the
  // same address in his own record.
  EXPECT_EQ(send(mallory, email), ok());
  // Mallory's record now holds his own code, so Alice's code compares as wrong there.
  EXPECT_EQ(verify(mallory, email, code), failure("Invalid verification code"));

  // A wrong code counts one failure for Alice, still under the limit.
  EXPECT_EQ(verify(alice, email, otherThan(code)), failure("Invalid verification code"));
  EXPECT_EQ(verify(alice, "other@example.com", code), failure("Email does not match pending verification"));
  // The total elapsed time is 60 + 839 = 899 seconds, one second short of the 900 at which
  // `ACodeExpiresAfterFifteenMinutes` shows a code expiring.
  proxy->clock().advance(std::chrono::seconds(899 - 60));
  EXPECT_EQ(verify(alice, email, code), ok());

  // Linked for good: the record says so, and neither function starts again.
  auto exported = call("exportUserData", nullptr, alice.idToken).result();
  EXPECT_EQ(exported["data"]["linkedEmail"], email);
  // Once an address is linked, a new send is refused even for a different address.
  EXPECT_EQ(send(alice, "new@example.com"), failure("Email is already linked and cannot be changed"));
  EXPECT_EQ(verify(alice, email, code), failure("Email is already linked and cannot be changed"));
  // Mallory's pending address was never verified, so his export shows no linked address.
  EXPECT_EQ(call("exportUserData", nullptr, mallory.idToken).result()["data"]["linkedEmail"], nullptr);
}

TEST_F(AccountFunctionsTest, ACodeExpiresAfterFifteenMinutes) {
  const auto user = accounts->signUp();
  ASSERT_EQ(send(user, "late@example.com"), ok());
  const std::string code = mailbox->lastCodeFor("late@example.com");
  // Exactly 900 seconds after sending. Together with the 899-second success above, this puts the
  // expiry at 900.
  proxy->clock().advance(std::chrono::seconds(900));
  EXPECT_EQ(verify(user, "late@example.com", code), failure("Verification code has expired. Please request a new code."));

  // A new code is a different one, valid from its own sending.
  ASSERT_EQ(send(user, "late@example.com"), ok());
  const std::string fresh = mailbox->lastCodeFor("late@example.com");
  EXPECT_NE(fresh, code);
  // The old code is now simply wrong rather than expired, because the record holds only the new
  // pending code.
  EXPECT_EQ(verify(user, "late@example.com", code), failure("Invalid verification code"));
  EXPECT_EQ(verify(user, "late@example.com", fresh), ok());
}

TEST_F(AccountFunctionsTest, FailedAttemptsAreCountedInTheRecordAndLimited) {
  const auto user = accounts->signUp();
  const std::string email = "guess@example.com";
  ASSERT_EQ(send(user, email), ok());
  const std::string code = mailbox->lastCodeFor(email);
  // Runs `kMaxFailedAttempts` - 1 times. The check below for "failures":4 implies four wrong
  // guesses here, each still answered as invalid.
  for (int i = 1; i < AccountFunctions::kMaxFailedAttempts; ++i)
    EXPECT_EQ(verify(user, email, otherThan(code)), failure("Invalid verification code")) << i;
  // The count is read as a substring of the stored customAttributes JSON, so it is persisted
  // rather than kept in the proxy's memory.
  EXPECT_NE(accounts->lookup(user.uid)->value("customAttributes", "").find("\"failures\":4"), std::string::npos);
  // The guess that reaches the limit gets the lock-out message instead of "invalid".
  EXPECT_EQ(verify(user, email, otherThan(code)), failure("Too many failed attempts. Please request a new code."));
  // Even the right code is refused now, by any instance sharing the record.
  ProxyHarness second(nullptr, nullptr,
                      {{"FIREBASE_PROJECT_ID", kEmulatorProject}, {"FIREBASE_AUTH_EMULATOR_HOST", accounts->host()}},
                      std::make_unique<MailboxMailer>(mailbox));
  // `second` shares only the emulator with `proxy`, so its refusal can come only from the stored
  // record.
  Request req = second.post("/verifyEmailCode", json{{"data", {{"email", email}, {"code", code}}}}.dump());
  req.set(http::field::authorization, "Bearer " + user.idToken);
  EXPECT_EQ(second.send(req).json()["result"], failure("Too many failed attempts. Please request a new code."));

  // A new code does not start a new count: the user waits out the window
  // that began with the first failure.
  const std::size_t mailed = mailbox->size();
  // The failures began near the start of the test. With the window ending 60 minutes after the
  // first failure (the 40 below is what remains after 20), this send is refused.
  proxy->clock().advance(std::chrono::minutes(20));
  EXPECT_EQ(send(user, email), failure("Too many requests. Try again in 40 minutes."));
  EXPECT_EQ(second.send(req).json()["result"], failure("Too many failed attempts. Please request a new code."));
  // A refused send delivers nothing.
  EXPECT_EQ(mailbox->size(), mailed);
  // Brings the time since the first failure to `kFailureWindow`, which ends the lock-out.
  proxy->clock().advance(AccountFunctions::kFailureWindow - std::chrono::minutes(20));
  // More than an hour has passed on the proxy's clock, so the original token would no longer be
  // current.
  const auto later = renewed(user);
  ASSERT_EQ(send(later, email), ok());
  EXPECT_EQ(verify(later, email, mailbox->lastCodeFor(email)), ok());
}

TEST_F(AccountFunctionsTest, FailedAttemptsOutliveANewCode) {
  const auto user = accounts->signUp();
  const std::string email = "again@example.com";
  ASSERT_EQ(send(user, email), ok());
  const std::string first = mailbox->lastCodeFor(email);
  // Three failures against the first code.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verify(user, email, otherThan(first)), failure("Invalid verification code"));
  // One minute clears the address's wait after a single send, so the resend below is accepted.
  proxy->clock().advance(std::chrono::minutes(1));
  ASSERT_EQ(send(user, email), ok());
  // Two guesses are left for the new code, not five.
  const std::string code = mailbox->lastCodeFor(email);
  EXPECT_EQ(verify(user, email, otherThan(code)), failure("Invalid verification code"));
  // 3 + 2 = 5: the count carried over from the first code reaches the limit on the second guess
  // against the new one.
  EXPECT_EQ(verify(user, email, otherThan(code)), failure("Too many failed attempts. Please request a new code."));
  // Once locked, even the correct code is refused.
  EXPECT_EQ(verify(user, email, code), failure("Too many failed attempts. Please request a new code."));
}

TEST_F(AccountFunctionsTest, SendsAreLimitedPerUserAndPerAddressWithAGrowingWait) {
  const auto user = accounts->signUp();
  const auto other = accounts->signUp();
  const std::string email = "flood@example.com";
  // Each send doubles the wait for the next; the fifth within the hour is
  // the last until the first of them is an hour old.
  ASSERT_EQ(send(user, email), ok());
  struct Step {
    int waitMinutes;
    const char *tooSoon;
  };
  // The waits double: 1, 2, 4 and 8 minutes after each accepted send.
  const std::vector<Step> steps = {{1, "Too many requests. Try again in 1 minute."},
                                   {2, "Too many requests. Try again in 2 minutes."},
                                   {4, "Too many requests. Try again in 4 minutes."},
                                   {8, "Too many requests. Try again in 8 minutes."}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.waitMinutes);
    // An immediate resend is refused with the wait the current step expects.
    EXPECT_EQ(send(user, email), failure(step.tooSoon));
    // One second before that wait ends.
    proxy->clock().advance(std::chrono::minutes(step.waitMinutes) - std::chrono::seconds(1));
    // Even an address this user never mailed is refused, so the user has a wait of their own. The
    // one second left is reported as "1 minute".
    EXPECT_EQ(send(user, "elsewhere@example.com"), failure("Too many requests. Try again in 1 minute."));
    proxy->clock().advance(std::chrono::seconds(1));
    // At exactly the wait, the send goes through.
    EXPECT_EQ(send(user, email), ok());
  }
  // 15 minutes after the first send: 45 to go, for this user and for anyone
  // mailing this address (its case does not matter).
  EXPECT_EQ(send(user, email), failure("Too many requests. Try again in 45 minutes."));
  // After 1 + 2 + 4 + 8 = 15 minutes and five sends, the hour's bound applies to any address for
  // this user.
  EXPECT_EQ(send(user, "elsewhere@example.com"), failure("Too many requests. Try again in 45 minutes."));
  // Another user with differently cased letters hits the same address bound.
  EXPECT_EQ(send(other, "Flood@Example.com"), failure("Too many requests. Try again in 45 minutes."));
  // One first send plus four accepted in the loop.
  EXPECT_EQ(mailbox->size(), 5u);

  // The user's sends are in the record: another instance refuses them too.
  ProxyHarness second(nullptr, nullptr,
                      {{"FIREBASE_PROJECT_ID", kEmulatorProject}, {"FIREBASE_AUTH_EMULATOR_HOST", accounts->host()}},
                      std::make_unique<MailboxMailer>(mailbox));
  // Moves `second`'s clock forward to `proxy`'s time, so the sends stored in the record look
  // equally old to both instances. Without this, `second` would judge them by its own clock, which
  // has not been advanced.
  second.clock().advance(std::chrono::duration_cast<std::chrono::microseconds>(proxy->clock().now() - second.clock().now()));
  Request req = second.post("/sendEmailVerificationCode", json{{"data", {{"email", "third@example.com"}}}}.dump());
  req.set(http::field::authorization, "Bearer " + user.idToken);
  EXPECT_EQ(second.send(req).json()["result"]["error"], "Too many requests. Try again in 45 minutes.");

  // 15 + 45 minutes: the first send is now an hour old.
  proxy->clock().advance(std::chrono::minutes(45));
  const auto later = renewed(user);
  EXPECT_EQ(send(later, email), ok());
  EXPECT_EQ(verify(later, email, mailbox->lastCodeFor(email)), ok());
}

TEST_F(AccountFunctionsTest, ParallelSendsMailOnce) {
  const auto user = accounts->signUp();
  const auto other = accounts->signUp();
  // Odd i sends for `user` to five different addresses; even i sends for `other` to one shared
  // address.
  std::vector<std::future<json>> sends;
  for (int i = 0; i < 10; ++i)
    sends.push_back(std::async(std::launch::async, [&, i] {
      // Half to other addresses of the same user, half from another user.
      return i % 2 ? send(user, "burst" + std::to_string(i) + "@example.com") : send(other, "burst@example.com");
    }));
  int accepted = 0;
  for (auto &s : sends) {
    json r = s.get();
    if (r == ok()) ++accepted;
    else EXPECT_EQ(r["error"].get<std::string>().rfind("Too many requests. Try again in ", 0), 0u) << r;
  }
  // One accepted send for each user: `user`'s own wait stops its other four, and `other`'s
  // repeated address stops its other four.
  EXPECT_EQ(accepted, 2); // one per user and address
  EXPECT_EQ(mailbox->size(), static_cast<std::size_t>(accepted));
}

TEST_F(AccountFunctionsTest, ParallelGuessesDoNotGetPastTheLimit) {
  const auto user = accounts->signUp();
  const std::string email = "parallel@example.com";
  ASSERT_EQ(send(user, email), ok());
  const std::string wrong = otherThan(mailbox->lastCodeFor(email));
  std::vector<std::future<json>> guesses;
  // All 24 use the same wrong code at once, so the guesses race on the stored count.
  for (int i = 0; i < 24; ++i) guesses.push_back(std::async(std::launch::async, [&] { return verify(user, email, wrong); }));
  int compared = 0; // answers that only a comparison gives
  for (auto &g : guesses) {
    json r = g.get();
    // Only a completed comparison can give "Invalid verification code". Lock-out and in-progress
    // are the only other answers allowed.
    if (r == failure("Invalid verification code")) ++compared;
    else if (r != failure("Too many failed attempts. Please request a new code."))
      EXPECT_EQ(r, failure("Another verification is in progress. Please try again."));
  }
  // Every comparison was counted, and no more than the limit took place.
  const int counted = EmailLinkState::fromAttributes(accounts->lookup(user.uid)->value("customAttributes", "")).failedAttempts;
  // At most `kMaxFailedAttempts` - 1 plain "invalid" answers; the guess that reaches the limit
  // answers with the lock-out.
  EXPECT_LT(compared, AccountFunctions::kMaxFailedAttempts);
  // No comparison escaped counting, and the count never passed the limit.
  EXPECT_GE(counted, compared);
  EXPECT_LE(counted, AccountFunctions::kMaxFailedAttempts);
}

TEST_F(AccountFunctionsTest, RefusesBadInputBeforeAnythingIsSentOrCounted) {
  const auto user = accounts->signUp();
  struct Case {
    const char *name;
    json data;
    json result;
  };
  // Each case must be refused with the address-format message before any mail goes out. The long
  // case has 262 characters.
  const std::vector<Case> sends = {
      {"no address", json::object(), failure("Invalid email format")},
      {"no data", nullptr, failure("Invalid email format")},
      {"no domain", {{"email", "a@b"}}, failure("Invalid email format")},
      {"header injection", {{"email", "a@example.com\r\nBcc: b@example.com"}}, failure("Invalid email format")},
      {"too long", {{"email", std::string(250, 'a') + "@example.com"}}, failure("Invalid email format")},
  };
  for (const auto &c : sends) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("sendEmailVerificationCode", c.data, user.idToken).result(), c.result);
  }
  // None of the refused sends reached the mailer.
  EXPECT_EQ(mailbox->size(), 0u);

  // A real pending state first, so the verifies below get past the lookup and reach their format
  // checks.
  ASSERT_EQ(send(user, "form@example.com"), ok());
  const std::vector<Case> verifies = {
      {"seven digits", {{"email", "form@example.com"}, {"code", "1234567"}}, failure("Invalid verification code format")},
      {"a letter", {{"email", "form@example.com"}, {"code", "1234567a"}}, failure("Invalid verification code format")},
      {"a number", {{"email", "form@example.com"}, {"code", 12345678}}, failure("Invalid verification code format")},
      {"bad address", {{"email", "form"}, {"code", "12345678"}}, failure("Invalid email format")},
  };
  for (const auto &c : verifies) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("verifyEmailCode", c.data, user.idToken).result(), c.result);
  }
  // The record shows zero failures, so format errors are not counted as guesses.
  EXPECT_NE(accounts->lookup(user.uid)->value("customAttributes", "").find("\"failures\":0"), std::string::npos);
}

TEST_F(AccountFunctionsTest, AnswersInTheCallableFormAndNeedsAToken) {
  const auto user = accounts->signUp();
  for (const char *name : {"sendEmailVerificationCode", "verifyEmailCode", "deleteUserData", "exportUserData"}) {
    SCOPED_TRACE(name);
    // Claiming a uid in the data is not authentication; without a header the reply is 401.
    Answer anonymous = call(name, {{"firebaseUid", user.uid}}, "");
    EXPECT_EQ(anonymous.status, 401u);
    EXPECT_EQ(anonymous.errorStatus(), "UNAUTHENTICATED");
    // A malformed bearer value is refused the same way; only the status string is checked.
    EXPECT_EQ(call(name, nullptr, "not-a-token").errorStatus(), "UNAUTHENTICATED");
  }
  // A body that is not JSON is rejected as INVALID_ARGUMENT.
  Request notJson = proxy->post("/exportUserData", "data=1");
  notJson.set(http::field::authorization, "Bearer " + user.idToken);
  Reply reply = proxy->send(notJson);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.json()["error"]["status"], "INVALID_ARGUMENT");
  // A body without "data" is not a call with no data: nothing is deleted.
  Request empty = proxy->post("/deleteUserData", "{}");
  empty.set(http::field::authorization, "Bearer " + user.idToken);
  reply = proxy->send(empty);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.json()["error"]["status"], "INVALID_ARGUMENT");
  // A GET on a callable is refused with 405.
  Request get = proxy->get("/exportUserData");
  get.set(http::field::authorization, "Bearer " + user.idToken);
  EXPECT_EQ(proxy->send(get).status, 405u);
  // None of the refused calls, `deleteUserData` among them, removed the account.
  EXPECT_TRUE(accounts->lookup(user.uid));
}

TEST_F(AccountFunctionsTest, ExportsTheRecordAndDeletesOnlyTheCallersAccount) {
  const auto user = accounts->signUp();
  const auto bystander = accounts->signUp();
  ASSERT_EQ(send(user, "me@example.com"), ok());
  ASSERT_EQ(verify(user, "me@example.com", mailbox->lastCodeFor("me@example.com")), ok());

  Answer exported = call("exportUserData", nullptr, user.idToken);
  ASSERT_EQ(exported.status, 200u) << exported.body;
  // Copied so it can be indexed freely without touching the reply.
  const json data = exported.result()["data"];
  EXPECT_EQ(exported.result()["success"], true);
  EXPECT_EQ(data["uid"], user.uid);
  EXPECT_EQ(data["linkedEmail"], "me@example.com");
  // `createdAt` is a string ending in "Z".
  EXPECT_TRUE(data["createdAt"].is_string() && data["createdAt"].get<std::string>().ends_with("Z")) << data;
  EXPECT_TRUE(data["emailLinkedAt"].is_string()) << data;
  EXPECT_TRUE(data["signInProviders"].is_array()) << data;

  // The claimed user id names the bystander; the token's user is deleted.
  Answer deleted = call("deleteUserData", {{"firebaseUid", bystander.uid}}, user.idToken);
  // The claimed uid is ignored: the token's user is deleted and the bystander is not.
  EXPECT_EQ(deleted.result(), ok()) << deleted.body;
  EXPECT_FALSE(accounts->lookup(user.uid));
  EXPECT_TRUE(accounts->lookup(bystander.uid));
  // A retry after a lost answer succeeds; nothing is left to export.
  EXPECT_EQ(call("deleteUserData", nullptr, user.idToken).result(), ok());
  Answer gone = call("exportUserData", nullptr, user.idToken);
  // After deletion the export answers 404 with NOT_FOUND, while a second delete still succeeds.
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.errorStatus(), "NOT_FOUND");
}

TEST_F(AccountFunctionsTest, LogsNameTheFunctionButHoldNoAddressOrCode) {
  const auto user = accounts->signUp();
  ASSERT_EQ(send(user, "secret-address@example.com"), ok());
  const std::string code = mailbox->lastCodeFor("secret-address@example.com");
  ASSERT_EQ(verify(user, "secret-address@example.com", code), ok());
  std::string log;
  // `eventually` polls until the `verifyEmailCode` entry appears, so the checks below see a log
  // that includes it.
  ASSERT_TRUE(eventually([&] {
    log = proxy->log();
    return log.find("\"function\":\"verifyEmailCode\"") != std::string::npos;
  })) << log;
  // The log identifies the caller by uid.
  EXPECT_NE(log.find("\"uid\":\"" + user.uid + "\""), std::string::npos);
  // Neither the address nor the code appears anywhere in the log.
  EXPECT_EQ(log.find("secret-address"), std::string::npos) << log;
  EXPECT_EQ(log.find(code), std::string::npos) << log;
}
