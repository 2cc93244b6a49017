// "/proxyText": each provider's request as the provider expects it, with the
// server's key, and its answer passed back unchanged.
#include <thread>
#include <gtest/gtest.h>

#include "proxy_harness.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

void echoOn(FakeUpstream &up, const std::string &prefix, std::string answer) {
  up.on(prefix, [answer](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, answer); });
}

unsigned short closedPort() {
  net::io_context io;
  tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

} // namespace

TEST(TextRelay, EachProviderGetsItsOwnRequestWithTheServerKey) {
  ProxyHarness h;
  struct Case {
    std::string provider;
    std::string model;
    std::string path;
    std::string keyHeader;
    std::string keyValue;
  };
  std::vector<Case> cases = {
      {"anthropic", "claude-sonnet-4-6", "/anthropic/v1/messages", "x-api-key", "sk-ant-test-key"},
      {"openai", "gpt-5.4", "/openai/v1/chat/completions", "authorization", "Bearer sk-openai-test-key"},
      {"perplexity", "sonar-pro", "/perplexity/chat/completions", "authorization", "Bearer pplx-test-key"},
      {"gemini", "gemini-2.5-pro", "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse", "x-goog-api-key",
       "gemini-test-key"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.provider);
    const std::string answer = R"({"id":"x","answer_of":")" + c.provider + "\"}";
    echoOn(h.upstream(), "/" + c.provider, answer);
    json body = {{"model", c.model}, {"messages", {{{"role", "user"}, {"content", "héllo"}}}}, {"max_tokens", 64000}};
    Reply reply = h.send(h.textRequest(c.provider, body));
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, answer);
    EXPECT_EQ(reply.header("content-type"), "application/json");

    auto sent = h.upstream().requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, c.path);
    EXPECT_EQ(sent.header(c.keyHeader), c.keyValue);
    // The user's credentials never travel on.
    EXPECT_EQ(sent.header("x-firebase-appcheck"), "");
    if (c.keyHeader != "authorization") EXPECT_EQ(sent.header("authorization"), "");
    if (c.provider == "gemini") {
      json expected = body;
      expected.erase("model");
      EXPECT_EQ(json::parse(sent.body), expected);
    } else {
      EXPECT_EQ(sent.body, body.dump());
    }
    if (c.provider == "anthropic") EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  }
}

TEST(TextRelay, GeminiStreamsUnlessTheClientAsksForJson) {
  ProxyHarness h;
  echoOn(h.upstream(), "/gemini", R"({"candidates":[]})");
  json body = {{"model", "gemini-2.5-flash"}, {"contents", json::array()}};

  struct Case {
    const char *accept;
    const char *suffix;
  };
  for (Case c : {Case{nullptr, ":streamGenerateContent?alt=sse"}, Case{"text/event-stream", ":streamGenerateContent?alt=sse"},
                 Case{"*/*", ":streamGenerateContent?alt=sse"}, Case{"application/json", ":generateContent"}}) {
    SCOPED_TRACE(c.accept ? c.accept : "no Accept");
    Request req = h.textRequest("gemini", body);
    if (c.accept) req.set(http::field::accept, c.accept);
    ASSERT_EQ(h.send(req).status, 200u);
    EXPECT_EQ(h.upstream().requests().back().target, std::string("/gemini/v1beta/models/gemini-2.5-flash") + c.suffix);
  }
}

TEST(TextRelay, ServerSentEventsArriveByteForByte) {
  ProxyHarness h;
  const std::vector<std::string> pieces = {
      "event: message_start\r\ndata: {\"type\":\"message_start\"}\r\n\r\n",
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"te", // a line split across pieces
      "xt\":\"Hel\"}}\n\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"lo \xF0\x9F\x91\x8B\"}}\n\n",
      "data: [DONE]\n\n"};
  h.upstream().on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    for (const auto &p : pieces) co_await ex.chunk(p);
    co_await ex.endStream();
  });
  Request req = h.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"stream", true}});
  StreamingClient client(h.port(), req);
  EXPECT_EQ(client.status(), 200u);
  EXPECT_EQ(client.header(http::field::content_type), "text/event-stream");
  EXPECT_EQ(client.readAll(), pieces[0] + pieces[1] + pieces[2] + pieces[3]);
}

TEST(TextRelay, UpstreamErrorsPassThroughWithStatusAndBody) {
  ProxyHarness h;
  const std::string limited = R"({"error":{"type":"rate_limit_error","message":"slow down"}})";
  h.upstream().on("/openai", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(429, limited, "application/json", {{"Retry-After", "7"}});
  });
  h.upstream().on("/perplexity", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(500, "<html>upstream exploded</html>", "text/html");
  });

  Reply r1 = h.send(h.textRequest("openai", {{"model", "gpt-5.4"}, {"stream", true}}));
  EXPECT_EQ(r1.status, 429u);
  EXPECT_EQ(r1.body, limited);
  EXPECT_EQ(r1.header("retry-after"), "7");

  Reply r2 = h.send(h.textRequest("perplexity", {{"model", "sonar"}}));
  EXPECT_EQ(r2.status, 500u);
  EXPECT_EQ(r2.body, "<html>upstream exploded</html>");
  EXPECT_EQ(r2.header("content-type"), "text/html");
}

TEST(TextRelay, RefusalsNeverReachTheProvider) {
  const unsigned short dead = closedPort();
  ProxyHarness h(nullptr, [dead](ProxyConfig &c) {
    c.perplexity.key.clear();
    c.gemini.baseUrl = *Url::parse("http://127.0.0.1:" + std::to_string(dead));
  });
  echoOn(h.upstream(), "/", "{}");
  struct Case {
    const char *name;
    std::string provider;
    std::string body;
    unsigned status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"model not allowed", "openai", R"({"model":"gpt-4-32k-expensive","messages":[]})", 403, "model not allowed"},
      {"malformed JSON", "openai", R"({"model":"gpt-5.4","messages":[)", 400, "invalid_json"},
      {"not an object", "openai", R"(["gpt-5.4"])", 400, "invalid_request"},
      {"no model", "anthropic", R"({"messages":[]})", 400, "invalid_request"},
      {"unknown provider", "mistral", R"({"model":"gpt-5.4"})", 400, "invalid_request"},
      {"no key configured", "perplexity", R"({"model":"sonar"})", 503, "upstream_unavailable"},
      {"unreachable", "gemini", R"({"model":"gemini-2.5-pro"})", 502, "upstream_unavailable"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Request req = h.post("/proxyText", c.body);
    req.set("X-Provider", c.provider);
    Reply reply = h.send(req);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.errorMessage().find(c.message), std::string::npos) << reply.body;
  }
  EXPECT_EQ(h.upstream().requests().size(), 0u);
}

TEST(TextRelay, NonStandardStatusesPassThroughAsTheirNumber) {
  // Anthropic answers 529 when overloaded; 599 stands for any other code
  // Beast has no name for. Streamed and whole answers alike.
  struct Case {
    unsigned status;
    bool stream;
    std::string reason;
  };
  for (const Case &c : {Case{529, false, "Site is overloaded"}, Case{529, true, "Site is overloaded"},
                        Case{599, false, "Network Connect Timeout Error"}, Case{299, false, "Success"}}) {
    SCOPED_TRACE(c.status);
    ProxyHarness h;
    const std::string body = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    h.upstream().on("/anthropic", [&](FakeExchange &ex) -> Task<void> { co_await ex.respond(c.status, body); });
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), h.port()));
    json request = {{"model", "claude-sonnet-4-6"}, {"max_tokens", 10}};
    if (c.stream) request["stream"] = true;
    http::write(socket, h.textRequest("anthropic", request));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(std::string(res.reason()), c.reason);
    EXPECT_EQ(res.body(), body);
  }
}

TEST(TextRelay, OneConnectionCarriesSeveralRequests) {
  ProxyHarness h;
  echoOn(h.upstream(), "/openai", R"({"choices":[]})");
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), h.port()));
  beast::flat_buffer buffer;
  for (int i = 0; i < 3; ++i) {
    http::write(socket, h.textRequest("openai", {{"model", "gpt-5.4"}}));
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), R"({"choices":[]})");
    EXPECT_TRUE(res.keep_alive());
  }
}

TEST(TextRelay, LogsHoldNoTokenKeyPromptOrReply) {
  ProxyHarness h;
  h.upstream().on("/openai", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"choices":[{"message":{"content":"REPLY-TEXT-4711"}}]})");
  });
  Request req =
      h.textRequest("openai", {{"model", "gpt-5.4"}, {"messages", {{{"role", "user"}, {"content", "PROMPT-TEXT-0815"}}}}});
  const std::string token = h.idToken();
  req.set(http::field::authorization, "Bearer " + token);
  ASSERT_EQ(h.send(req).status, 200u);
  Request refused = h.textRequest("openai", {{"model", "gpt-5.4"}, {"messages", "PROMPT-TEXT-0815"}});
  refused.body() = R"({"model":"gpt-5.4","messages":"PROMPT-TEXT-0815)";
  refused.prepare_payload();
  ASSERT_EQ(h.send(refused).status, 400u);

  // The proxy logs a request once its answer is out, which may be just after
  // the client has read it.
  std::string log = h.log();
  for (int i = 0; i < 100 && log.find("\"status\":200") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = h.log();
  }
  EXPECT_NE(log.find("\"status\":200"), std::string::npos) << log;
  for (const std::string &secret :
       {token.substr(0, 40), token.substr(token.size() - 40), std::string("sk-openai-test-key"), std::string("PROMPT-TEXT-0815"),
        std::string("REPLY-TEXT-4711"), h.appCheckToken().substr(0, 40)})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}
