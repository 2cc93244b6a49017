// What a hostile client can send: bodies nested deep enough to overflow any
// recursive walk, against the real executable (a fault there ends every
// user's stream), and callable requests that are not in the callable form.
#include <functional>

#include <gtest/gtest.h>

#include "bounded_json.h"
#include "proxy_process.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string errorCode(const Reply &r) {
  auto j = r.json();
  return j.is_object() && j.contains("error") ? j["error"].value("code", "") : "";
}
std::string callableStatus(const Reply &r) {
  auto j = r.json();
  return j.is_object() && j.contains("error") ? j["error"].value("status", "") : "";
}

} // namespace

TEST(HostileInput, DeeplyNestedBodiesAreRefusedAndTheProcessKeepsServing) {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/anthropic",
                        [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"type":"message","content":[]})"); });
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends); // signs the requests

  auto text = [&](const std::string &junk) {
    Request req = signer.textRequest("anthropic", json::object());
    req.body() = R"({"model":"claude-sonnet-4-6","junk":)" + junk + R"(,"messages":[]})";
    req.prepare_payload();
    return sendTo(proxy.port(), req);
  };
  auto callable = [&](const std::string &body) { return sendTo(proxy.port(), signer.post("/exportUserData", body)); };

  // 200 KB of brackets, far under the size limit.
  Reply deep = text(nested(100000));
  EXPECT_EQ(deep.status, 400u) << deep.body;
  EXPECT_EQ(errorCode(deep), "invalid_request");
  Reply deepData = callable(R"({"data":)" + nested(80000) + "}");
  EXPECT_EQ(deepData.status, 400u) << deepData.body;
  EXPECT_EQ(callableStatus(deepData), "INVALID_ARGUMENT");
  // Brackets that never close are refused as deep, not read to the end.
  EXPECT_EQ(errorCode(text(std::string(100000, '['))), "invalid_request");

  // The limit counts the body's own object: one level less than it passes.
  EXPECT_EQ(text(nested(orvel::bounded_json::kMaxDepth - 1)).status, 200u);
  EXPECT_EQ(errorCode(text(nested(orvel::bounded_json::kMaxDepth))), "invalid_request");
  EXPECT_EQ(backends->upstream.count("/anthropic"), 1u);

  EXPECT_TRUE(proxy.running()) << proxy.output();
  EXPECT_EQ(text("[]").status, 200u);
}

TEST(HostileInput, ACallableRequestOutsideTheProtocolIsRefusedAndChangesNothing) {
  auto backends = std::make_shared<Backends>();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness h(backends); // signs the requests
  struct Case {
    const char *name;
    const char *contentType; // empty: none
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no data member", "application/json", "{}"},
      {"data under another name", "application/json", R"({"Data":{}})"},
      {"a list", "application/json", R"([{"data":null}])"},
      {"no JSON", "application/json", "data=1"},
      {"plain text", "text/plain", R"({"data":null})"},
      {"a form", "application/x-www-form-urlencoded", R"({"data":null})"},
      {"multipart", "multipart/form-data; boundary=x", R"({"data":null})"},
      {"no content type", "", R"({"data":null})"},
      {"a JSON lookalike type", "application/jsonp", R"({"data":null})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Request req = h.post("/deleteUserData", c.body);
    if (*c.contentType) req.set(http::field::content_type, c.contentType);
    else req.erase(http::field::content_type);
    Reply reply = sendTo(proxy.port(), req);
    EXPECT_EQ(reply.status, 400u) << reply.body;
    EXPECT_EQ(callableStatus(reply), "INVALID_ARGUMENT") << reply.body;
    EXPECT_TRUE(reply.json()["error"]["message"].is_string());
  }
  // No account service is configured here: a request that got past the form
  // would have been answered 503 by it.
  Request ok = h.post("/deleteUserData", R"({"data":null})");
  ok.set(http::field::content_type, "Application/JSON ; charset=utf-8");
  EXPECT_EQ(sendTo(proxy.port(), ok).status, 503u);
}

namespace {

// An object of `members` members around `head` (member text, or empty).
std::string wideObject(std::size_t members, const std::string &head) {
  std::string out = "{" + head;
  for (std::size_t i = 0; i < members; ++i) out += (i || !head.empty() ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return out + "}";
}

// A list of `values` empty objects.
std::string manyValues(std::size_t values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values; ++i) out += i ? ",{}" : "{}";
  return out + "]";
}

struct Routes {
  ProxyHarness &signer;
  unsigned short port;

  Reply text(const std::string &provider, const std::string &body) { return sendTo(port, signer.rawTextRequest(provider, body)); }
  Reply image(const std::string &body) { return sendTo(port, signer.imageRequest(body)); }
  Reply falSubmit(const std::string &body) {
    return sendTo(port, signer.post("/proxyFal?action=submit&model=fal-ai%2Fsora-2%2Ftext-to-video", body));
  }
  Reply callable(const std::string &body) { return sendTo(port, signer.post("/exportUserData", body)); }
};

std::shared_ptr<Backends> answeringBackends() {
  auto backends = std::make_shared<Backends>();
  for (const char *prefix : {"/anthropic", "/openai", "/gemini", "/fal"})
    backends->upstream.on(prefix, [](FakeExchange &ex) -> Task<void> {
      co_await ex.respond(200, R"({"request_id":"764cabcf-b745-4b3e-ae38-1200304cf451","status":"IN_QUEUE"})");
    });
  return backends;
}

// A request the proxy must refuse before anything goes upstream: 400 in
// the route's own error form.
struct RefusedCase {
  const char *name;
  std::function<Reply()> send;
  bool callable;
};
void expectAllRefused(const std::vector<RefusedCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = c.send();
    EXPECT_EQ(reply.status, 400u) << reply.body.substr(0, 200);
    if (c.callable) EXPECT_EQ(callableStatus(reply), "INVALID_ARGUMENT") << reply.body;
    else EXPECT_EQ(errorCode(reply), "invalid_request") << reply.body;
  }
}

} // namespace

// A body with more members in one object, or more values in all, than any
// request of the app is refused before a tree of it is built, in every
// route that reads JSON; the bounds are settings.
TEST(HostileInput, JsonBodiesPastTheirBoundsAreRefusedOnEveryRoute) {
  auto backends = answeringBackends();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Routes routes{signer, proxy.port()};

  const std::string anthropic = R"("model":"claude-sonnet-4-6","messages":[])";
  const std::string wide = wideObject(1000, anthropic); // 1,002 members
  const std::string deepList = R"({"model":"claude-sonnet-4-6","messages":)" + manyValues(100000) + "}";
  const std::vector<RefusedCase> cases = {
      {"text, a wide object", [&] { return routes.text("anthropic", wide); }, false},
      {"text, a wide object inside",
       [&] { return routes.text("openai", R"({"model":"gpt-5.4","m":)" + wideObject(1001, "") + "}"); }, false},
      {"text, many values", [&] { return routes.text("anthropic", deepList); }, false},
      {"gemini, many values",
       [&] { return routes.text("gemini", R"({"model":"gemini-2.5-flash","contents":)" + manyValues(100000) + "}"); }, false},
      {"image, a wide object", [&] { return routes.image(wideObject(1001, R"("model":"gpt-image-1.5")")); }, false},
      {"fal, a wide object", [&] { return routes.falSubmit(wideObject(1001, "")); }, false},
      {"fal, many values", [&] { return routes.falSubmit(R"({"prompt":)" + manyValues(100000) + "}"); }, false},
      {"callable, many values", [&] { return routes.callable(R"({"data":)" + manyValues(100000) + "}"); }, true},
      {"callable, a wide object", [&] { return routes.callable(R"({"data":)" + wideObject(1001, "") + "}"); }, true},
  };
  expectAllRefused(cases);
  EXPECT_EQ(backends->upstream.requests().size(), 0u);

  // At the bounds they pass.
  EXPECT_EQ(routes.text("anthropic", wideObject(998, anthropic)).status, 200u);
  EXPECT_EQ(routes.text("anthropic", R"({"model":"claude-sonnet-4-6","messages":)" + manyValues(99997) + "}").status, 200u);
  EXPECT_TRUE(proxy.running()) << proxy.output();
}

TEST(HostileInput, TheJsonBoundsAreSettings) {
  auto backends = answeringBackends();
  ProxyProcess proxy(backends, {{"JSON_MAX_MEMBERS", "4"}, {"JSON_MAX_VALUES", "8"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Routes routes{signer, proxy.port()};
  // Four members and eight values in all pass; one more of either is refused.
  EXPECT_EQ(routes.text("anthropic", R"({"model":"claude-sonnet-4-6","messages":[1,2,3],"a":1,"b":2})").status, 200u);
  EXPECT_EQ(routes.text("anthropic", R"({"model":"claude-sonnet-4-6","messages":[],"a":1,"b":2,"c":3})").status, 400u);
  EXPECT_EQ(routes.text("anthropic", R"({"model":"claude-sonnet-4-6","messages":[1,2,3,4],"a":1,"b":2})").status, 400u);
  EXPECT_EQ(backends->upstream.count("/anthropic"), 1u);
}

// The allow-list must judge the model the upstream will use: a body that
// names a key twice at its top level, however the key is spelt, is refused;
// what the proxy does not read goes upstream as the client wrote it.
TEST(HostileInput, AKeyNamedTwiceWhereTheProxyChecksIsRefused) {
  auto backends = answeringBackends();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Routes routes{signer, proxy.port()};

  const std::vector<RefusedCase> cases = {
      {"anthropic",
       [&] { return routes.text("anthropic", R"({"model":"claude-opus-0","messages":[],"model":"claude-sonnet-4-6"})"); }, false},
      {"openai, an escaped key", [&] { return routes.text("openai", R"({"model":"gpt-x","mod\u0065l":"gpt-5.4"})"); }, false},
      {"gemini", [&] { return routes.text("gemini", R"({"model":"gemini-2.5-flash","contents":[],"contents":{}})"); }, false},
      {"image", [&] { return routes.image(R"({"model":"dall-e-9","prompt":"a car","model":"gpt-image-1.5"})"); }, false},
      {"fal", [&] { return routes.falSubmit(R"({"prompt":"a cat","prompt":"a dog"})"); }, false},
      {"callable data", [&] { return routes.callable(R"({"data":{"email":"a@example.com","email":"b@example.com"}})"); }, true},
      {"callable, two data", [&] { return routes.callable(R"({"data":{},"data":null})"); }, true},
  };
  expectAllRefused(cases);
  EXPECT_EQ(backends->upstream.requests().size(), 0u);

  // Nor does a NUL byte end what the proxy reads, with more behind it.
  Reply hidden = routes.text("anthropic", std::string(R"({"model":"claude-sonnet-4-6","messages":[]})") + '\0' +
                                              R"(,"model":"claude-opus-0"})");
  EXPECT_EQ(hidden.status, 400u);
  EXPECT_EQ(errorCode(hidden), "invalid_json");
  EXPECT_EQ(backends->upstream.requests().size(), 0u);

  // Below the top level the proxy checks nothing: the bytes go on unchanged.
  const std::string nested = R"({"model":"claude-sonnet-4-6", "metadata":{"a":1,"a":2},"messages":[ ]})";
  ASSERT_EQ(routes.text("anthropic", nested).status, 200u);
  EXPECT_EQ(backends->upstream.requests().back().body, nested);
}

// Gemini takes the model in its address: the body goes on without it, every
// other member as the client wrote it and in its order.
TEST(HostileInput, GeminiGetsTheCheckedBodyWithoutItsModel) {
  auto backends = answeringBackends();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  Routes routes{signer, proxy.port()};
  struct Case {
    std::string body, sent;
  };
  const std::vector<Case> cases = {
      {R"({"model":"gemini-2.5-flash","contents":[{"role":"user","parts":[{"text":"h\u00e9"}]}],"generationConfig":{"temperature":0.7,"topK":40}})",
       R"({"contents":[{"role":"user","parts":[{"text":"h\u00e9"}]}],"generationConfig":{"temperature":0.7,"topK":40}})"},
      {R"( { "contents" : [ ] , "mod\u0065l" : "gemini-2.5-flash" , "z":1e2 } )", R"({"contents":[ ],"z":1e2})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(routes.text("gemini", c.body).status, 200u);
    const auto sent = backends->upstream.requests().back();
    EXPECT_EQ(sent.target, "/gemini/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(sent.body, c.sent);
  }
}
