// Verification mail is bounded in total and per client network address, on
// top of the limits per user and per address, and a malformed address is
// refused before any account is looked up. Against the real orvel-proxy
// process (its mail goes to the terminal with the emulator) and the real
// Auth emulator.
#include <gtest/gtest.h>
#include "support/required_component.h"

#include "emulator_accounts.h"
#include "proxy_process.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

class MailCapsTest : public ::testing::Test {
protected:
  void SetUp() override {
    accounts = EmulatorAccounts::fromEnvironment();
    if (!accounts)
      ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set (run under tests/support/with-auth-emulator.sh)";
    backends = std::make_shared<Backends>();
    signer = std::make_unique<ProxyHarness>(backends, nullptr, env());
  }

  Env env(Env extra = {}) const {
    extra["FIREBASE_PROJECT_ID"] = kEmulatorProject;
    extra["FIREBASE_AUTH_EMULATOR_HOST"] = accounts->host();
    return extra;
  }

  // The answer of one send from a new user, from `forwardedFor` when given.
  Reply send(unsigned short port, const EmulatorUser &user, const std::string &email,
             const std::string &forwardedFor = {}) const {
    Request req = signer->post("/sendEmailVerificationCode", json{{"data", {{"email", email}}}}.dump());
    req.set(http::field::authorization, "Bearer " + user.idToken);
    if (!forwardedFor.empty()) req.set("X-Forwarded-For", forwardedFor);
    return sendTo(port, req);
  }
  json result(const Reply &r) const {
    auto j = r.json();
    return j.is_object() ? j.value("result", json()) : json();
  }

  static json failure(const char *message) { return {{"success", false}, {"error", message}}; }

  std::optional<EmulatorAccounts> accounts;
  std::shared_ptr<Backends> backends;
  std::unique_ptr<ProxyHarness> signer;
};

const json kOk = {{"success", true}};

} // namespace

TEST_F(MailCapsTest, NewUsersToNewAddressesMeetTheInstancesCap) {
  ProxyProcess proxy(backends, env({{"MAIL_SENDS_PER_MINUTE", "3"}, {"MAIL_SENDS_PER_CLIENT_PER_HOUR", "1000"}}));
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  int sent = 0;
  for (int i = 0; i < 6; ++i) {
    json r = result(send(proxy.port(), accounts->signUp(), "new" + std::to_string(i) + "@example.com"));
    if (r == kOk) ++sent;
    else EXPECT_EQ(r, failure("Too many requests. Try again in 1 minute.")) << i;
  }
  EXPECT_EQ(sent, 3);
}

TEST_F(MailCapsTest, OneClientAddressMeetsItsCapWhateverItClaims) {
  ProxyProcess proxy(backends, env({{"MAIL_SENDS_PER_CLIENT_PER_HOUR", "2"}, {"FORWARDED_FOR_HOPS", "1"}}));
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  struct Case {
    const char *name;
    std::string forwardedFor;
    json result;
  };
  // The balancer appends the address it saw; what stands left of it is the
  // client's own claim.
  const std::vector<Case> cases = {
      {"first", "203.0.113.7", kOk},
      {"second", "198.51.100.1, 203.0.113.7", kOk},
      {"third", "203.0.113.7", failure("Too many requests. Try again in 60 minutes.")},
      {"claims another address", "198.51.100.9, 203.0.113.7", failure("Too many requests. Try again in 60 minutes.")},
      {"another client", "203.0.113.8", kOk},
      {"an IPv6 client", "2001:db8:1:2::1", kOk},
      {"the same /64", "2001:db8:1:2::77", kOk},
      {"its third", "2001:db8:1:2:ffff::1", failure("Too many requests. Try again in 60 minutes.")},
  };
  int i = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(result(send(proxy.port(), accounts->signUp(), "client" + std::to_string(++i) + "@example.com", c.forwardedFor)),
              c.result);
  }
}

// Every X-Forwarded-For line, in order, is one list: a client's own line
// comes before the one the balancer appends, and claims nothing.
TEST_F(MailCapsTest, EveryForwardedForLineTogetherIsTheList) {
  ProxyProcess proxy(backends, env({{"MAIL_SENDS_PER_CLIENT_PER_HOUR", "2"}, {"FORWARDED_FOR_HOPS", "1"}}));
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  int mailed = 0;
  for (int i = 0; i < 4; ++i) {
    const auto user = accounts->signUp();
    Request req = signer->post("/sendEmailVerificationCode",
                               json{{"data", {{"email", "lines" + std::to_string(i) + "@example.com"}}}}.dump());
    req.set(http::field::authorization, "Bearer " + user.idToken);
    req.insert("X-Forwarded-For", "198.51.100." + std::to_string(i + 1));
    req.insert("X-Forwarded-For", "203.0.113.9");
    if (result(sendTo(proxy.port(), req)) == kOk) ++mailed;
  }
  EXPECT_EQ(mailed, 2);
}

TEST_F(MailCapsTest, AMalformedAddressIsRefusedBeforeTheAccountIsLookedUp) {
  ProxyProcess proxy(backends, env());
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  // Without an account record, a look-up would answer NOT_FOUND.
  const auto gone = accounts->signUp();
  accounts->remove(gone.uid);
  for (const char *email : {"", "not-an-address", "a@b", "a@example.com\r\nBcc: b@example.com"}) {
    SCOPED_TRACE(email);
    Reply r = send(proxy.port(), gone, email);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(result(r), failure("Invalid email format")) << r.body;
  }
  Request verify = signer->post("/verifyEmailCode", json{{"data", {{"email", "x"}, {"code", "12345678"}}}}.dump());
  verify.set(http::field::authorization, "Bearer " + gone.idToken);
  EXPECT_EQ(result(sendTo(proxy.port(), verify)), failure("Invalid email format"));
  // A well-formed one still finds no account.
  EXPECT_EQ(send(proxy.port(), gone, "fine@example.com").status, 404u);
}
