/*
 * Builds raw request bytes from signed requests and checks the proxy's answer to each on a fresh
 * RawConnection, with a fixed time limit for the answer and for the close that follows.
 */
#include "raw_request_checks.h"

#include <gtest/gtest.h>

#include "raw_connection.h"

namespace orvel::proxy::test {

namespace {
// Generous on a loaded two-core machine; an answer comes at once or never.
constexpr std::chrono::seconds kAnswerLimit{10};
} // namespace

std::shared_ptr<Backends> backendsAnsweringOpenAi() {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, "{}"); });
  return backends;
}

Request openAiRequest(const ProxyHarness &signer) { return signer.rawTextRequest("openai", kOpenAiBody); }

std::string headOf(const Request &request) {
  std::string w = wire(request);
  // The head ends at the first blank line; the added 4 keeps the CRLF CRLF in the result.
  return w.substr(0, w.find("\r\n\r\n") + 4);
}

std::string chunkedHead(Request request, const std::string &coding) {
  // Content-Length is dropped so the head frames the body only by Transfer-Encoding; the chunks
  // are written by the caller.
  request.erase(http::field::content_length);
  request.set(http::field::transfer_encoding, coding);
  return headOf(request);
}

Reply expectRawAnswer(unsigned short port, const std::string &bytes, unsigned status, bool closes) {
  RawConnection connection(port);
  // A refusal may come, and the connection close, before all is sent.
  connection.send(bytes);
  Reply reply = connection.read(kAnswerLimit);
  EXPECT_EQ(reply.status, status) << reply.body;
  // The close is checked only after the answer has been read, so bytes still arriving would be
  // discarded by closedWithin.
  if (closes) EXPECT_TRUE(connection.closedWithin(kAnswerLimit));
  return reply;
}

void expectRawAnswers(unsigned short port, const std::vector<RawCase> &cases, const std::function<bool(unsigned)> &closes) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expectRawAnswer(port, c.bytes, c.status, closes(c.status));
  }
}

} // namespace orvel::proxy::test
