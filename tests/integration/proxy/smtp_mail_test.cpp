// Codes by mail: the SMTP conversation against a loopback server, and a code
// that arrives by mail links the address.
#include <regex>

#include <gtest/gtest.h>
#include "support/required_component.h"

#include "emulator_accounts.h"
#include "fake_smtp_server.h"
#include "proxy_harness.h"
#include "smtp_code_mailer.h"
#include "upstream_stream.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

// Runs one delivery to completion on its own io_context; if the coroutine throws, the completion
// handler still receives a default false, so a thrown failure and a refused send both read as
// false.
bool deliver(SmtpCodeMailer &mailer, const std::string &email, const std::string &code) {
  net::io_context io;
  bool sent = false;
  net::co_spawn(io, mailer.deliver(email, code), [&](std::exception_ptr, bool ok) { sent = ok; });
  io.run();
  return sent;
}

// Points the mailer at the fake server on loopback over plain smtp, which parseServer accepts only
// for loopback addresses; the value is dereferenced without a check.
SmtpSettings settings(const FakeSmtpServer &server) {
  SmtpSettings s;
  s.server = *SmtpSettings::parseServer("smtp://127.0.0.1:" + std::to_string(server.port()));
  s.username = "mailer";
  s.password = "mail-password";
  s.from = "no-reply@orvel.example";
  return s;
}

} // namespace

TEST(SmtpMail, SendsOnePlainTextMailWithTheCode) {
  FakeSmtpServer server;
  auto tls = makeUpstreamTlsContext();
  SmtpCodeMailer mailer(settings(server), *tls, std::chrono::seconds(10));
  ASSERT_TRUE(deliver(mailer, "user@example.com", "01234567"));
  auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  // The explicit length of 21 (1+6+1+13) is needed because building a std::string from a char
  // pointer would stop at the first NUL; the expected value is the SASL PLAIN form with an empty
  // authorization identity, then user and password.
  EXPECT_EQ(mails[0].auth, std::string("\0mailer\0mail-password", 21));
  EXPECT_EQ(mails[0].from, "<no-reply@orvel.example>");
  EXPECT_EQ(mails[0].to, std::vector<std::string>{"<user@example.com>"});
  EXPECT_NE(mails[0].data.find("To: <user@example.com>\n"), std::string::npos) << mails[0].data;
  EXPECT_NE(mails[0].data.find("Subject: Your Orvel AI verification code\n"), std::string::npos);
  EXPECT_NE(mails[0].data.find("\n\nYour verification code is 01234567."), std::string::npos) << mails[0].data;

  // Once the server refuses recipients, delivery must report failure and no second mail may be
  // recorded, so the count stays at one.
  server.refuseRecipients();
  EXPECT_FALSE(deliver(mailer, "user@example.com", "01234567"));
  EXPECT_EQ(server.mails().size(), 1u);
}

TEST(SmtpMail, OnlyImplicitTlsOrLoopbackServersAreAccepted) {
  // smtps defaults to port 465 and is shown in its https form, while loopback smtp keeps port 25
  // in its http form.
  EXPECT_EQ(SmtpSettings::parseServer("smtps://mail.example.com")->text(), "https://mail.example.com:465");
  EXPECT_EQ(SmtpSettings::parseServer("smtp://127.0.0.1")->text(), "http://127.0.0.1:25");
  // Plain smtp to a host that is not loopback is refused, as are other schemes and a user part in
  // the address.
  EXPECT_FALSE(SmtpSettings::parseServer("smtp://mail.example.com:25"));
  EXPECT_FALSE(SmtpSettings::parseServer("https://mail.example.com"));
  EXPECT_FALSE(SmtpSettings::parseServer("smtps://user@mail.example.com"));
}

TEST(SmtpMail, TheCodeFromTheMailLinksTheAddress) {
  auto accounts = EmulatorAccounts::fromEnvironment();
  if (!accounts) ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set";
  FakeSmtpServer server;
  // No backends are passed; the environment sends sign-in checks to the emulator and mail to the
  // fake server.
  ProxyHarness h(nullptr, nullptr,
                 {{"FIREBASE_PROJECT_ID", kEmulatorProject},
                  {"FIREBASE_AUTH_EMULATOR_HOST", accounts->host()},
                  {"SMTP_URL", "smtp://127.0.0.1:" + std::to_string(server.port())},
                  {"MAIL_FROM", "no-reply@orvel.example"}});
  const auto user = accounts->signUp();
  // Wraps the arguments as {"data": ...}, signs with the emulator user's ID token and returns only
  // the answer's "result" field.
  auto call = [&](const std::string &name, const json &data) {
    Request req = h.post("/" + name, json{{"data", data}}.dump());
    req.set(http::field::authorization, "Bearer " + user.idToken);
    return h.send(req).json()["result"];
  };
  ASSERT_EQ(call("sendEmailVerificationCode", {{"email", "mailed@example.com"}}), (json{{"success", true}}));
  ASSERT_EQ(server.mails().size(), 1u);
  std::smatch m;
  const std::string data = server.mails()[0].data;
  // Pulls the eight-digit code out of the mailed text, so the verify call below only passes if the
  // mail carried the code the proxy stored.
  ASSERT_TRUE(std::regex_search(data, m, std::regex("code is ([0-9]{8})\\.")));
  EXPECT_EQ(call("verifyEmailCode", {{"email", "mailed@example.com"}, {"code", m[1].str()}}), (json{{"success", true}}));
}
