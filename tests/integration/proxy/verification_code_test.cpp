// The code itself and the local backend's way of showing it.
#include <cstdio>

#include <gtest/gtest.h>

#include "terminal_code_mailer.h"
#include "verification_code.h"

using namespace orvel::proxy;

// The code depends on each input: the same user, address, time and secret give the same code, and
// changing any one of them makes matches fail.
TEST(VerificationCode, EightDigitsBoundToUserAddressTimeAndSecret) {
  VerificationCode codes("secret-0123456789abcdef");
  const std::string code = codes.make("user-1", "a@example.com", 1765000000);
  // Eight characters, each a decimal digit.
  ASSERT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(codes.make("user-1", "a@example.com", 1765000000), code);
  EXPECT_TRUE(codes.matches(code, "user-1", "a@example.com", 1765000000));
  EXPECT_FALSE(codes.matches(code, "user-2", "a@example.com", 1765000000));
  EXPECT_FALSE(codes.matches(code, "user-1", "b@example.com", 1765000000));
  // One second later is another time, so the code no longer matches.
  EXPECT_FALSE(codes.matches(code, "user-1", "a@example.com", 1765000001));
  EXPECT_FALSE(VerificationCode("another-secret-0123456").matches(code, "user-1", "a@example.com", 1765000000));
  // A code cut to seven digits does not match.
  EXPECT_FALSE(codes.matches(code.substr(0, 7), "user-1", "a@example.com", 1765000000));
  // Field boundaries count: ("user-1a", "@...") is not ("user-1", "a@...").
  EXPECT_NE(codes.make("user-1a", "@example.com", 1), codes.make("user-1", "a@example.com", 1));
}

TEST(TerminalCodeMailer, WritesTheCodeWithItsAddressOnOneLine) {
  std::FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  TerminalCodeMailer mailer(out);
  net::io_context io;
  bool delivered = false;
  // deliver runs as a coroutine on io; the completion handler keeps its bool result and ignores
  // any exception.
  net::co_spawn(io, mailer.deliver("a@example.com", "01234567"), [&](std::exception_ptr, bool ok) { delivered = ok; });
  // run returns only when the coroutine has finished, so delivered is set before the check.
  io.run();
  EXPECT_TRUE(delivered);
  std::rewind(out);
  char buf[256] = {};
  // Reads at most 255 bytes, and the string keeps exactly the count fread returned.
  std::string text(buf, std::fread(buf, 1, sizeof buf - 1, out));
  std::fclose(out);
  EXPECT_NE(text.find("verification code for a@example.com: 01234567\n"), std::string::npos) << text;
}
