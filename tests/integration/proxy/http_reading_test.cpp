// The proxy reads HTTP/1.1 the way RFC 9110 and 9112 say, so that nothing in
// front of it (a balancer, a pooling client) reads a request or an answer
// another way: against the real executable, with requests as raw bytes.
#include <gtest/gtest.h>

#include "proxy_process.h"
#include "raw_connection.h"
#include "raw_request_checks.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using namespace std::chrono_literals;

namespace {

// `head` with `lines` (each ending in CRLF) added at its end.
std::string withLines(std::string head, const std::string &lines) { return head.insert(head.size() - 2, lines); }

std::string chunk(const std::string &bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

} // namespace

// A pooling balancer reads the next answer right after a HEAD answer's head:
// a body there would be taken for it.
TEST(HttpReading, AnswersToHeadCarryNoBody) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Request head = signer.get("/proxyText");
  head.method(http::verb::head);
  const std::string next = wire(openAiRequest(signer));
  for (const char *target : {"/proxyText", "/nowhere"}) {
    SCOPED_TRACE(target);
    head.target(target);
    RawConnection c(proxy.port());
    c.send(wire(head) + next);
    EXPECT_GE(c.readHeadAnswer(10s).status, 400u);
    Reply second = c.read(10s);
    EXPECT_EQ(second.status, 200u) << second.body;
  }
  EXPECT_EQ(backends->upstream.count("/openai"), 2u);
}

// Fields after a chunked body come after every check; none may steer the
// request as a field of its head would.
TEST(HttpReading, TrailerFieldsAreNeverTakenForHeaderFields) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Request noProvider = openAiRequest(signer);
  noProvider.erase("X-Provider");
  expectRawAnswer(proxy.port(), chunkedHead(noProvider) + chunk(kOpenAiBody) + "0\r\nX-Provider: openai\r\n\r\n", 400, false);
  EXPECT_EQ(backends->upstream.count("/openai"), 0u);

  // With the field in the head, a trailer changes nothing and is no fault.
  expectRawAnswer(proxy.port(),
                  chunkedHead(openAiRequest(signer)) + chunk(kOpenAiBody) +
                      "0\r\nX-Provider: anthropic\r\nAuthorization: Bearer none\r\n\r\n",
                  200, false);
  EXPECT_EQ(backends->upstream.count("/openai"), 1u);
}

// Framing read one way here and another in front lets the rest of a body run
// as a request nobody checked: a folded line, or a coding the proxy does not
// undo, is refused and the connection closed.
TEST(HttpReading, FoldedLinesAndCodingsOtherThanChunkedSmuggleNothing) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  const std::string smuggled = wire(openAiRequest(signer));
  const std::string length = std::to_string(smuggled.size());
  Request carrier = signer.post("/nowhere", "");
  carrier.method(http::verb::get);
  carrier.erase(http::field::content_length);
  const std::vector<RawCase> cases = {
      {"a folded Content-Length", withLines(headOf(carrier), " Content-Length: " + length + "\r\n") + smuggled, 400},
      {"a folded tab", withLines(headOf(carrier), "X-Note: a\r\n\tContent-Length: " + length + "\r\n") + smuggled, 400},
      {"gzip, chunked", chunkedHead(carrier, "gzip, chunked") + smuggled, 501},
      {"identity, chunked", chunkedHead(carrier, "identity, chunked") + smuggled, 501},
      {"chunked, chunked", chunkedHead(carrier, "chunked, chunked") + smuggled, 400},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expectRawAnswer(proxy.port(), c.bytes, c.status, true).header("connection"), "close");
  }
  EXPECT_EQ(backends->upstream.count("/openai"), 0u);
}

TEST(HttpReading, TargetsMethodsAndInterimAnswersFollowTheRfc) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  // A server must take the absolute form as well as the origin form.
  Request absolute = openAiRequest(signer);
  absolute.target("http://proxy.example/proxyText");
  EXPECT_EQ(sendTo(proxy.port(), absolute).status, 200u);
  absolute.target("HTTPS://proxy.example:443/proxyText");
  EXPECT_EQ(sendTo(proxy.port(), absolute).status, 200u);

  // An HTTP/1.0 client has no interim answers: the first it reads is final.
  Request old = openAiRequest(signer);
  old.version(10);
  old.set(http::field::expect, "100-continue");
  RawConnection oldClient(proxy.port());
  oldClient.send(wire(old));
  EXPECT_EQ(oldClient.read(10s).status, 200u);
  // An HTTP/1.1 one is told to go on, in any case of the expectation.
  Request current = openAiRequest(signer);
  current.set(http::field::expect, "100-Continue");
  RawConnection currentClient(proxy.port());
  currentClient.send(headOf(current));
  EXPECT_EQ(currentClient.read(10s).status, 100u);
  currentClient.send(current.body());
  EXPECT_EQ(currentClient.read(10s).status, 200u);

  // 405 says which method the target takes.
  struct Case {
    http::verb method;
    const char *target;
    const char *allow;
  };
  for (const Case &c : {Case{http::verb::get, "/proxyText", "POST"}, Case{http::verb::put, "/proxyImage", "POST"},
                        Case{http::verb::post, "/proxyFal?action=status&model=m&requestId=r", "GET"},
                        Case{http::verb::get, "/exportUserData", "POST"}}) {
    SCOPED_TRACE(c.target);
    Request r = signer.post(c.target, "");
    r.method(c.method);
    Reply reply = sendTo(proxy.port(), r);
    EXPECT_EQ(reply.status, 405u);
    EXPECT_EQ(reply.header("allow"), c.allow);
  }
  EXPECT_EQ(backends->upstream.count("/openai"), 4u);
}

// The requests of RFC 9112's own cases and of a strict parser's public
// request vectors, as raw bytes. None is signed: one the proxy reads is
// answered 404 (there is no such endpoint), one it refuses gets its refusal.
// (A body sent there is never read; broken chunks are RequestFraming's.)
// docs/proxy.md lists the refusals a lenient reader would not make.
TEST(HttpReading, RequestsOfPublishedCasesAreReadOrRefusedAsTheRfcSays) {
  auto backends = std::make_shared<Backends>();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  const std::string get = "GET /nowhere HTTP/1.1\r\nHost: a\r\n";
  const std::string post = "POST /nowhere HTTP/1.1\r\nHost: a\r\n";
  const std::vector<RawCase> cases = {
      {"a plain request", get + "\r\n", 404},
      {"empty lines before the request line", "\r\n\r\n" + get + "\r\n", 404},
      {"HTTP/1.0 without Host", "GET /nowhere HTTP/1.0\r\n\r\n", 404},
      {"a field value with tabs and spaces around it", get + "X-A:\t one two \t\r\n\r\n", 404},
      {"an empty field value", get + "X-A:\r\n\r\n", 404},
      {"a target of the absolute form", "GET http://a/nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 404},
      {"a long target within the limit", "GET /" + std::string(8000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 404},
      {"chunk extensions", post + "Transfer-Encoding: chunked\r\n\r\n1;abc\r\nA\r\n1;def=\"g h\"\r\nB\r\n0\r\n\r\n", 404},
      {"Content-Length with leading zeroes", post + "Content-Length: 003\r\n\r\nabc", 404},
      {"an unknown method", "MKCOLA /nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 501},
      {"a version the proxy does not speak", "GET /nowhere HTTP/5.6\r\nHost: a\r\n\r\n", 505},
      {"the protocol name in lower case", "GET /nowhere http/1.1\r\nHost: a\r\n\r\n", 400},
      {"another protocol", "GET /nowhere ICE/1.0\r\nHost: a\r\n\r\n", 400},
      {"two spaces in the request line", "GET  /nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"whitespace before the first field", "GET /nowhere HTTP/1.1\r\n Host: a\r\nHost: a\r\n\r\n", 400},
      {"an obs-fold", get + "X-A: one\r\n two\r\n\r\n", 400},
      {"a folded field name", get + "name\r\n : value\r\n\r\n", 400},
      {"whitespace before the colon", "GET /nowhere HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"fields separated by a bare CR", get + "Foo: 1\rBar: 2\r\n\r\n", 400},
      {"fields separated by a bare LF", post + "x:x\nTransfer-Encoding: chunked\r\n\r\n1\r\nA\r\n0\r\n\r\n", 400},
      {"an empty field name", get + ": Bar\r\n\r\n", 400},
      {"a field name with @", get + "Fo@: Failure\r\n\r\n", 400},
      {"a control character in a field name", get + std::string("Foo\x01test: Bar\r\n\r\n"), 400},
      {"a NUL in a field value", get + std::string("X-A: a\0b\r\n\r\n", 12), 400},
      {"HTTP/1.1 without Host", "GET /nowhere HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", get + "Host: b\r\n\r\n", 400},
      {"two different lengths", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"a length with a space inside", post + "Content-Length: 4 2\r\n\r\n", 400},
      {"a negative length", post + "Content-Length: -1\r\n\r\n", 400},
      {"a length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked in HTTP/1.0", "POST /nowhere HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked not last", post + "Transfer-Encoding: chunked, identity\r\n\r\n", 400},
      {"chunked over two lines, not last", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"a coding before chunked", post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"an empty Transfer-Encoding beside a length", post + "Transfer-Encoding:\r\nContent-Length: 5\r\n\r\nhello", 400},
      {"an unknown coding alone", post + "Transfer-Encoding: pigeons\r\n\r\n", 400},
      {"identity beside a length", post + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nWorld", 400},
      {"a target past the limit", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"a head past the limit", get + "X-A: " + std::string(40000, 'a') + "\r\n\r\n", 431},
  };
  // After a refused head the connection cannot be trusted to continue.
  expectRawAnswers(proxy.port(), cases, [](unsigned status) { return status != 404 && status != 501; });
  EXPECT_TRUE(proxy.running()) << proxy.output();
}

// The chunked bodies of the same vectors, through a route that reads its
// body: each carries the same request body, in pieces of 10 bytes and the
// rest.
TEST(HttpReading, ChunkedBodiesOfPublishedCasesAreReadOrRefusedAsTheRfcSays) {
  auto backends = backendsAnsweringOpenAi();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  const std::string head = chunkedHead(openAiRequest(signer));
  const std::string first = kOpenAiBody.substr(0, 10), rest = kOpenAiBody.substr(10);
  char restSize[16];
  std::snprintf(restSize, sizeof restSize, "%zx", rest.size());
  // The body with `a` as the first size line's end (after "a") and `end` as
  // the last chunk and trailer.
  auto body = [&](const std::string &a, const std::string &end = "0\r\n\r\n") {
    return "a" + a + "\r\n" + first + "\r\n" + restSize + "\r\n" + rest + "\r\n" + end;
  };
  struct Case {
    const char *name;
    std::string body;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"sizes in lower case", body(""), 200},
      {"sizes in upper case", "A\r\n" + first + "\r\n" + restSize + "\r\n" + rest + "\r\n0\r\n\r\n", 200},
      {"chunk extensions", body(";ilovew3;somuchlove=aretheseparametersfor;another=withvalue"), 200},
      {"quoted chunk extensions",
       body(R"(;ilovew3="I \"love\"; \\extensions\\";somuchlove="aretheseparametersfor";blah;foo=bar)"), 200},
      {"a last chunk of zeroes", body("", "000\r\n\r\n"), 200},
      {"trailer fields", body("", "0\r\nVary: *\r\nContent-Type: text/plain\r\n\r\n"), 200},
      {"no semicolon before an extension", body(" erfrferferf"), 400},
      {"no extension after the semicolon", body(";"), 400},
      {"unbalanced quotes in an extension", body(R"(;ilovew3="abc";somuchlove="def; ghi)"), 400},
      {"a size line ended by a bare LF", "a\n" + first + "\r\n" + restSize + "\r\n" + rest + "\r\n0\r\n\r\n", 400},
      {"a size past 64 bits", "10000000000000000\r\n" + first + "\r\n0\r\n\r\n", 400},
      {"a size that is no number", "zz\r\n" + first + "\r\n0\r\n\r\n", 400},
      {"a chunk longer than its size", "2\r\n" + first + "\r\n0\r\n\r\n", 400},
  };
  std::size_t accepted = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    expectRawAnswer(proxy.port(), head + c.body, c.status, c.status != 200);
    if (c.status == 200) ++accepted;
  }
  EXPECT_EQ(backends->upstream.count("/openai"), accepted);
}

TEST(HttpReading, TheTargetLimitIsASetting) {
  auto backends = std::make_shared<Backends>();
  ProxyProcess proxy(backends, {{"MAX_REQUEST_TARGET_BYTES", "100"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  expectRawAnswers(proxy.port(),
                   {{"a target at the limit", "GET /" + std::string(99, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 404},
                    {"a target past the limit", "GET /" + std::string(100, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414}},
                   [](unsigned status) { return status == 414; });
}
