// The chat providers' failure texts are chosen by the HTTP status marker of
// the original error, never by digits elsewhere in it.
#include "core/errors.h"
#include "platform/http/http_client.h"
#include "services/api/provider_errors.h"

#include <gtest/gtest.h>

using namespace orvel;

TEST(ProviderFailureMapping, DecidedByTheStatusMarkerOnly) {
  struct Case {
    std::exception_ptr error;
    QString expected;
  };
  const QString auth =
      QStringLiteral("Exception: Authentication failed. Please sign out and sign back in, or check your API key (401)");
  const std::vector<Case> cases = {
      {std::make_exception_ptr(Exception("Claude API Error (401): bad token")), auth},
      {std::make_exception_ptr(Exception("Claude API Error (429): slow down")),
       "Exception: Rate limit exceeded - please wait a moment and try again (429)"},
      {std::make_exception_ptr(Exception("Claude API Error (400): no such model")),
       "Exception: Invalid request - the model may not be available (400)"},
      // A port, a byte count or a detail that merely holds the digits.
      {std::make_exception_ptr(
           HttpClientException("Connection closed before the full body was received (http://127.0.0.1:40123/proxyText)")),
       "ClientException: Connection closed before the full body was received (http://127.0.0.1:40123/proxyText)"},
      {std::make_exception_ptr(Exception("Claude API Error (500): quota 4290 of 4001 used")),
       "Exception: Claude API Error (500): quota 4290 of 4001 used"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    EXPECT_EQ(errorText(mapProviderFailure(c.error, /*streamed=*/true, FailureMappingRules{false, true})), c.expected);
  }
}
