#include "platform/crash/sentry_dsn.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(SentryDsnTest, ParsesDsnsAndBuildsTheEnvelopeAddress) {
  struct Case {
    QString dsn;
    std::optional<QString> envelope; // none: not a DSN
    QString auth;
  };
  const std::vector<Case> cases = {
      {"https://0123456789abcdef0123456789abcdef@o42.ingest.sentry.io/4501234",
       "https://o42.ingest.sentry.io/api/4501234/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=0123456789abcdef0123456789abcdef"},
      {"http://key:secret@127.0.0.1:9000/base/path/42", "http://127.0.0.1:9000/base/path/api/42/envelope/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=key, sentry_secret=secret"},
      {"https://o42.ingest.sentry.io/4501234", std::nullopt, {}}, // no key
      {"https://key@o42.ingest.sentry.io/", std::nullopt, {}},    // no project
      {"ftp://key@host/1", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"not a url", std::nullopt, {}},
  };
  for (const auto &c : cases) {
    const auto dsn = SentryDsn::parse(c.dsn);
    ASSERT_EQ(dsn.has_value(), c.envelope.has_value()) << c.dsn.toStdString();
    if (!dsn) continue;
    EXPECT_EQ(dsn->envelopeUrl().toString(), *c.envelope);
    EXPECT_EQ(QString::fromUtf8(dsn->authHeader("c/1")), c.auth);
  }
}

} // namespace
} // namespace orvel
