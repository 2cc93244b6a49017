// What a hostile client can send: bodies nested deep enough to overflow any
// recursive walk, against the real executable (a fault there ends every
// user's stream), and callable requests that are not in the callable form.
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

}  // namespace

TEST(HostileInput, DeeplyNestedBodiesAreRefusedAndTheProcessKeepsServing) {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"type":"message","content":[]})");
  });
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);  // signs the requests

  auto text = [&](const std::string &junk) {
    Request req = signer.textRequest("anthropic", json::object());
    req.body() = R"({"model":"claude-sonnet-4-6","junk":)" + junk + R"(,"messages":[]})";
    req.prepare_payload();
    return sendTo(proxy.port(), req);
  };
  auto callable = [&](const std::string &body) {
    return sendTo(proxy.port(), signer.post("/exportUserData", body));
  };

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
  EXPECT_EQ(text(nested(kMaxJsonDepth - 1)).status, 200u);
  EXPECT_EQ(errorCode(text(nested(kMaxJsonDepth))), "invalid_request");
  EXPECT_EQ(backends->upstream.count("/anthropic"), 1u);

  EXPECT_TRUE(proxy.running()) << proxy.output();
  EXPECT_EQ(text("[]").status, 200u);
}

TEST(HostileInput, ACallableRequestOutsideTheProtocolIsRefusedAndChangesNothing) {
  auto backends = std::make_shared<Backends>();
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness h(backends);  // signs the requests
  struct Case {
    const char *name;
    const char *contentType;  // empty: none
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
