// Requests written as raw bytes to a running proxy, each on a connection of
// its own, as the tables of HTTP reading and framing cases send them: the
// answer's status, and for a request whose connection cannot go on, that the
// proxy closes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proxy_harness.h"

namespace orvel::proxy::test {

// Fakes whose OpenAI route answers every call 200 with an empty object.
std::shared_ptr<Backends> backendsAnsweringOpenAi();

inline const std::string kOpenAiBody = R"({"model":"gpt-5.4","messages":[]})";
// A valid OpenAI chat request of `signer` with kOpenAiBody.
Request openAiRequest(const ProxyHarness &signer);

// `request`'s head as it goes on the wire, without its body.
std::string headOf(const Request &request);
// `request`'s head with Transfer-Encoding `coding` in place of its length,
// without its body.
std::string chunkedHead(Request request, const std::string &coding = "chunked");

// Sends `bytes` to the proxy on `port` and reads one answer, which must have
// `status`; when `closes`, the proxy must then close the connection. The
// answer is returned for further checks.
Reply expectRawAnswer(unsigned short port, const std::string &bytes, unsigned status, bool closes);

struct RawCase {
  const char *name;
  std::string bytes;
  unsigned status;
};

// expectRawAnswer for each case, traced by its name; `closes` tells which
// statuses end the connection.
void expectRawAnswers(unsigned short port, const std::vector<RawCase> &cases, const std::function<bool(unsigned)> &closes);

} // namespace orvel::proxy::test
