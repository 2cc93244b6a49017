#include "utils/error_sanitizer.h"

#include "core/errors.h"

#include <gtest/gtest.h>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace orvel {
namespace {

struct ScrubCase {
  const char *name;
  QString input;
  QString expected;
};

QString rep(QChar c, int n) { return QString(n, c); }

// A JWT as the auth backend issues them (header.payload.signature).
const QString kJwt =
    QStringLiteral("eyJhbGciOiJSUzI1NiIsImtpZCI6IjEyMyJ9.eyJzdWIiOiJ1c2VyLTEiLCJhdWQiOiJkZW1vIn0.c2lnbmF0dXJlLWJ5dGVzLWhlcmU_-x");
// The emulator signs nothing: its tokens end in an empty segment.
const QString kUnsignedJwt = QStringLiteral("eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJ1c2VyX2lkIjoiYWJjIn0.");
// Refresh tokens are long base64url runs without padding.
const QString kRefresh =
    QStringLiteral("AMf-vBxfC3sVh9Kq2pLZ0rT8wYuE4dN6mJ1oR5cX7bA2eI9gH3kF0lP8sU4zW6yQ_t5Rj2Lm9Vn0Xc8Zb7Ya6Wd5Ue4Tf3Sg");
const QString kGoogleKey = QStringLiteral("AIzaSyA-1234567890abcdefghijklmnopqrstu"); // AIza + 35

TEST(ErrorSanitizerTest, ScrubsEveryKindOfSecret) {
  const std::vector<ScrubCase> cases = {
      {"bearer header", "Authorization: Bearer " + rep('a', 20) + rep('Z', 20), "Authorization: Bearer [REDACTED_TOKEN]"},
      {"password value", "login failed: password=abcdefghij12", "login failed: password: [REDACTED]"},
      {"short password value kept", "password=short12", "password=short12"},
      {"keyword keeps its case", "PASSWORD=abcdefghij12", "PASSWORD: [REDACTED]"},
      {"url key segment", "GET https://example.com/files/abcdefghijklmnopqrstuvwxyz123456",
       "GET https://example.com/files/[REDACTED]"},
      {"url key before query", "https://h.io/v1/ABCDEFGHIJKLMNOPQRSTUVWX&x=1 failed", "https://h.io/v1/[REDACTED]&x=1 failed"},
      {"email", "no user john.doe+x@mail.example.com here", "no user [REDACTED_EMAIL] here"},
      {"padded base64", "blob " + rep('Q', 20) + "abcdefghij0123456789==" + " end", "blob [REDACTED_DATA] end"},
      {"hex digest kept", "sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       "sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      {"path kept", "cannot open /Users/John/Library/ApplicationSupport/Orvel2/images/a.png",
       "cannot open /Users/John/Library/ApplicationSupport/Orvel2/images/a.png"},
      {"openai key", "key sk-proj-ABCDEFGHIJ0123456789xyz rejected", "key [REDACTED_OPENAI_KEY] rejected"},
      {"perplexity key", "pplx-ABCDEFGHIJ0123456789xyz", "[REDACTED_PERPLEXITY_KEY]"},
      {"stripe secret", "sk_live_ABCDEFGHIJ0123456789abcdef", "[REDACTED_STRIPE_SECRET]"},
      {"stripe publishable", "pk_test_ABCDEFGHIJ0123456789abcdef", "[REDACTED_STRIPE_KEY]"},
      {"google api key in url", "POST https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=" + kGoogleKey + " (400)",
       "POST https://identitytoolkit.googleapis.com/v1/accounts:signUp?key=[REDACTED_FIREBASE_KEY] (400)"},
      {"api key header", "x-goog-api-key: someSecretValue123", "x-goog-api-key: [REDACTED]"},
      // Each of these leaked through the plain word-boundary rules.
      {"camel idToken", "{\"idToken\":\"" + kJwt + "\",\"x\":1}", "{\"idToken\":\"[REDACTED_TOKEN]\",\"x\":1}"},
      {"unsigned jwt", "token " + kUnsignedJwt + " rejected", "token [REDACTED_TOKEN] rejected"},
      {"camel refreshToken", "{\"refreshToken\":\"" + kRefresh + "\"}", "{\"refreshToken: [REDACTED]\"}"},
      {"snake refresh_token", "grant_type=refresh_token&refresh_token=" + kRefresh,
       "grant_type=refresh_token&refresh_token: [REDACTED]"},
      {"bare refresh token", "refresh failed for " + kRefresh + " (400)", "refresh failed for [REDACTED_DATA] (400)"},
      {"app check header", "X-Firebase-AppCheck: " + kJwt, "X-Firebase-AppCheck: [REDACTED_TOKEN]"},
      {"appCheckToken field", "appCheckToken=dGhpcy5pcy5ub3QuYS5qd3Q.value", "appCheckToken: [REDACTED]"},
      {"dotted keyword value", "access_token=ya29.a0AfH6SMBxLongValue.more", "access_token: [REDACTED]"},
      {"jwt after keyword whole", "token=" + kJwt, "token=[REDACTED_TOKEN]"},
      {"bearer after a no-break space", QString::fromUtf8("Bearer\u00A0") + rep('k', 24), "Bearer [REDACTED_TOKEN]"},
      {"lower-case bearer", "bearer " + kJwt, "bearer [REDACTED_TOKEN]"},
      // Error codes carry no secret: a key word at the end of an identifier
      // needs a colon or an equals sign before its value.
      {"auth error code kept", "[firebase_auth/network-request-failed] A network error occurred",
       "[firebase_auth/network-request-failed] A network error occurred"},
      {"auth error codes kept", "[firebase_auth/user-token-expired] [firebase_auth/invalid-api-key]",
       "[firebase_auth/user-token-expired] [firebase_auth/invalid-api-key]"},
      {"camel code kept", "clientSecret/missing-in-config-file", "clientSecret/missing-in-config-file"},
      {"snake keyword with a colon", "refresh_token: " + kRefresh, "refresh_token: [REDACTED]"},
      {"camel keyword in a query", "?idToken=abcdefghij0123&x=1", "?idToken: [REDACTED]&x=1"},
      {"plain keyword before a slash", "auth/abcdefghij0123", "auth: [REDACTED]"},
      // Words that merely contain a key word stay.
      {"ordinary words kept", "The keyboard monkey tokenizer failed quickly", "The keyboard monkey tokenizer failed quickly"},
      {"plain text kept", "Exception: Connection refused (503)", "Exception: Connection refused (503)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ErrorSanitizer::sanitizeError(c.input), c.expected) << c.name;
  }
}

TEST(ErrorSanitizerTest, TakesTheTextFormOfErrors) {
  EXPECT_EQ(ErrorSanitizer::sanitizeError(std::make_exception_ptr(Exception("bad password=abcdefghij12"))),
            "Exception: bad password: [REDACTED]");
  EXPECT_EQ(ErrorSanitizer::sanitizeError(std::runtime_error("mail a@b.io")), "mail [REDACTED_EMAIL]");
  EXPECT_EQ(ErrorSanitizer::sanitizeError(std::make_exception_ptr(42)), "Unknown error");
}

class ThrowingTextForm : public AppException {
public:
  ThrowingTextForm() : AppException(QStringLiteral("unused")) {}
  QString typeName() const override { throw std::runtime_error("no text form"); }
};

TEST(ErrorSanitizerTest, ErrorWhoseTextFormThrows) {
  const auto error = std::make_exception_ptr(ThrowingTextForm());
  EXPECT_EQ(ErrorSanitizer::sanitizeError(error), "Unknown error");
  EXPECT_EQ(ErrorSanitizer::createUserFriendlyError(error),
            "An error occurred. Please try again or contact support if the problem persists.");
}

TEST(ErrorSanitizerTest, LongInputIsCutWithoutLeakingTheCutSecret) {
  const qsizetype limit = ErrorSanitizer::kMaxScrubbedLength;
  // A secret that straddles the cut would be too short for its rule after it.
  const QString secret = QStringLiteral("sk-") + rep('A', 40);
  QString text = rep('x', limit - 10) + ' ' + secret + ' ' + rep('y', 1024 * 1024);
  const QString out = ErrorSanitizer::sanitizeError(text);
  EXPECT_TRUE(out.endsWith(QLatin1String(ErrorSanitizer::kTruncatedMarker)));
  EXPECT_LE(out.size(), limit + 32);
  EXPECT_FALSE(out.contains(QStringLiteral("sk-AAA")));
  EXPECT_FALSE(out.contains(QStringLiteral("AAAAA")));

  // Under the limit nothing is cut, and rules still apply deep inside long runs.
  QString urls;
  while (urls.size() < limit - 200) urls += QStringLiteral("https://x/");
  urls += QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWX end");
  const QString scrubbed = ErrorSanitizer::sanitizeError(urls);
  EXPECT_TRUE(scrubbed.endsWith(QStringLiteral("https://x/[REDACTED] end")));
  EXPECT_FALSE(scrubbed.contains(QLatin1String(ErrorSanitizer::kTruncatedMarker)));
}

TEST(ErrorSanitizerTest, SanitizeMapRedactsKeysAndScrubsTextsToAnyDepth) {
  const Json input = Json::parse(R"({
    "Authorization": "Bearer abc",
    "author": "someone",
    "message": "password=abcdefghij12",
    "count": 3,
    "items": [{"note": "mail a@b.io", "deep": [["x@y.org", {"session_token": 1}]]}, 5, null],
    "flag": true
  })");
  const Json expected = Json::parse(R"({
    "Authorization": "[REDACTED]",
    "author": "[REDACTED]",
    "message": "password: [REDACTED]",
    "count": 3,
    "items": [{"note": "mail [REDACTED_EMAIL]", "deep": [["[REDACTED_EMAIL]", {"session_token": "[REDACTED]"}]]}, 5, null],
    "flag": true
  })");
  const Json out = ErrorSanitizer::sanitizeMap(input);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.dump(), expected.dump()); // insertion order kept
}

TEST(ErrorSanitizerTest, FriendlySentences) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"Connection timeout", "Connection error. Please check your internet connection and try again."},
      {"TimeoutException: took too long", "Request timed out. Please try again."},
      {"the server answered 401", "Authentication error. Please check your API configuration."},
      {"Too many requests (429)", "Rate limit exceeded. Please wait a moment and try again."},
      {"Malformed body", "Invalid request. Please check your input and try again."},
      {"status 404", "Resource not found. Please try again later."},
      {"Bad gateway (502)", "Server error. Please try again later."},
      {"something odd", "An error occurred. Please try again or contact support if the problem persists."},
  };
  for (const auto &[text, sentence] : cases)
    EXPECT_EQ(ErrorSanitizer::createUserFriendlyError(text), sentence) << text.toStdString();
  EXPECT_EQ(ErrorSanitizer::createUserFriendlyError(std::make_exception_ptr(Exception("Network is down"))),
            "Connection error. Please check your internet connection and try again.");
}

} // namespace
} // namespace orvel
