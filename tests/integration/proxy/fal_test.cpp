// "/proxyFal": submissions with the server's key, status words the app
// compares, request ids bound to their owner, retried submissions replayed.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "one_shot_event.h"
#include "proxy_harness.h"
#include "raw_connection.h"
#include "url.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

const std::string kModel = "fal-ai/sora-2/text-to-video";
const std::string kModelQuery = "fal-ai%2Fsora-2%2Ftext-to-video";

std::string encode(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string("-_.!~*'()").find(static_cast<char>(c)) != std::string::npos)
      out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// A fal queue: every submission gets the next id; statuses come from `status`.
struct FakeQueue {
  explicit FakeQueue(FakeUpstream &up) {
    up.on("/fal/fal-ai/sora-2/text-to-video", [this](FakeExchange &ex) -> Task<void> {
      if (gate) co_await gate->wait();
      if (submitStatus != 200) {
        co_await ex.respond(submitStatus, R"({"detail":"queue is down"})");
        co_return;
      }
      std::string id = "764cabcf-b745-4b3e-ae38-1200304cf45" + std::to_string(++submitted);
      json answer = {{"request_id", id},
                     {"response_url", "https://queue.fal.run/fal-ai/sora-2/requests/" + id},
                     {"status_url", "https://queue.fal.run/fal-ai/sora-2/requests/" + id + "/status"},
                     {"cancel_url", "https://queue.fal.run/fal-ai/sora-2/requests/" + id + "/cancel"},
                     {"queue_position", 0}};
      co_await ex.respond(200, answer.dump());
    });
    up.on("/fal/fal-ai/sora-2/requests/", [this](FakeExchange &ex) -> Task<void> {
      const bool isStatus = ex.request.target.ends_with("/status");
      const auto [code, body] = isStatus ? status : result;
      co_await ex.respond(code, body);
    });
  }
  std::atomic<int> submitted{0};
  unsigned submitStatus = 200;
  OneShotEvent *gate = nullptr;
  std::pair<unsigned, std::string> status{200, R"({"status":"IN_QUEUE","queue_position":3})"};
  std::pair<unsigned, std::string> result{200, R"({"video":{"url":"https://v3.fal.media/files/x/out.mp4"}})"};
};

Request submitRequest(ProxyHarness &h, const std::string &uid = "user-1", const std::string &requestId = "req-1") {
  Request req = h.post("/proxyFal?action=submit&model=" + kModelQuery,
                       R"({"prompt":"a cat","resolution":"720p","aspect_ratio":"16:9","duration":4,"delete_video":false})", uid);
  req.set("X-Request-Id", requestId);
  return req;
}

Reply poll(ProxyHarness &h, const std::string &id, const std::string &uid = "user-1",
           const std::string &modelQuery = kModelQuery) {
  return h.send(h.get("/proxyFal?action=status&model=" + modelQuery + "&requestId=" + encode(id), uid));
}

// Whether the proxy, working on the submission just read from `c`, has come
// to where it waits (for fal, or for the submission it repeats). It reads
// what a submitting client sends meanwhile (here the start of a pipelined
// request, past several of its reads) on the connection's own thread, each
// read after the last was handled; the thread is free for those only once
// the submission's work waits, so all of it is taken in only then.
bool reachedItsWait(RawConnection &c) {
  return c.send("GET /nowhere HTTP/1.1\r\nX-Next: " + std::string(16 * 1024, 'n')) && c.takenInWithin();
}

std::string submit(ProxyHarness &h, const std::string &uid = "user-1", const std::string &requestId = "req-1") {
  Reply r = h.send(submitRequest(h, uid, requestId));
  EXPECT_EQ(r.status, 200u) << r.body;
  return r.json().value("request_id", "");
}

} // namespace

TEST(Fal, SubmitThenStatusUntilTheResult) {
  ProxyHarness h;
  FakeQueue queue(h.upstream());
  Reply submitted = h.send(submitRequest(h));
  ASSERT_EQ(submitted.status, 200u) << submitted.body;
  auto sent = h.upstream().requests().back();
  EXPECT_EQ(sent.target, "/fal/" + kModel);
  EXPECT_EQ(sent.header("authorization"), "Key fal-test-key");
  EXPECT_EQ(sent.body, submitRequest(h).body());
  // The app reads "request_id"; fal's own addresses stay inside.
  const std::string id = submitted.json().value("request_id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(submitted.body.find("queue.fal.run"), std::string::npos);

  struct Step {
    std::string falStatus;
    json expected;
  };
  const std::vector<Step> steps = {
      {R"({"status":"IN_QUEUE","queue_position":3})", {{"status", "in_queue"}, {"queue_position", 3}}},
      {R"({"status":"IN_PROGRESS","logs":[{"message":"step 1"}]})", {{"status", "processing"}}},
      {R"({"status":"COMPLETED","response_url":"https://queue.fal.run/x"})",
       {{"status", "completed"}, {"video", {{"url", "https://v3.fal.media/files/x/out.mp4"}}}}},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.falStatus);
    queue.status = {200, step.falStatus};
    Reply r = poll(h, id);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json(), step.expected);
  }
  auto targets = h.upstream().requests();
  EXPECT_EQ(targets[targets.size() - 2].target, "/fal/fal-ai/sora-2/requests/764cabcf-b745-4b3e-ae38-1200304cf451/status");
  EXPECT_EQ(targets.back().target, "/fal/fal-ai/sora-2/requests/764cabcf-b745-4b3e-ae38-1200304cf451");
  EXPECT_EQ(targets.back().header("authorization"), "Key fal-test-key");
}

TEST(Fal, FailuresBecomeFailedWithFalsDetailButPassingFaultsDoNot) {
  ProxyHarness h;
  FakeQueue queue(h.upstream());
  const std::string id = submit(h);
  struct Case {
    const char *name;
    std::pair<unsigned, std::string> status;
    std::pair<unsigned, std::string> result;
    unsigned code;
    json expected;
  };
  const std::vector<Case> cases = {
      {"fal says FAILED",
       {200, R"({"status":"FAILED","error":"out of memory"})"},
       {200, "{}"},
       200,
       {{"status", "failed"}, {"error", "out of memory"}}},
      {"completed with an error",
       {200, R"({"status":"COMPLETED","error":"NSFW","error_type":"content_policy"})"},
       {200, "{}"},
       200,
       {{"status", "failed"}, {"error", "NSFW"}, {"error_type", "content_policy"}}},
      {"result refused",
       {200, R"({"status":"COMPLETED"})"},
       {422, R"({"detail":[{"msg":"prompt too long"}]})"},
       200,
       {{"status", "failed"}, {"detail", {{{"msg", "prompt too long"}}}}}},
      {"result briefly unavailable",
       {200, R"({"status":"COMPLETED"})"},
       {503, R"({"detail":"busy"})"},
       503,
       {{"detail", "busy"}}},
      {"status briefly unavailable", {502, R"({"detail":"bad gateway"})"}, {200, "{}"}, 502, {{"detail", "bad gateway"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    queue.status = c.status;
    queue.result = c.result;
    Reply r = poll(h, id);
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.json(), c.expected);
  }
}

TEST(Fal, RequestIdsAnswerOnlyTheirOwnerOnAnyInstance) {
  auto backends = std::make_shared<Backends>();
  ProxyHarness h(backends);
  FakeQueue queue(h.upstream());
  const std::string id = submit(h, "user-1");
  ASSERT_EQ(poll(h, id).status, 200u);

  const std::string rawFalId = "764cabcf-b745-4b3e-ae38-1200304cf451";
  std::string forged = id;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  struct Case {
    const char *name;
    std::string id;
    std::string uid;
    std::string model;
  };
  const std::vector<Case> cases = {
      {"another user", id, "user-2", kModelQuery},
      {"fal's own id", rawFalId, "user-1", kModelQuery},
      {"forged tag", forged, "user-1", kModelQuery},
      {"unknown", "00000000-0000-0000-0000-000000000000.AAAAAAAAAAAAAAAAAAAAAA", "user-1", kModelQuery},
      {"empty", "", "user-1", kModelQuery},
      {"another fal app", id, "user-1", "fal-ai%2Fveo3.1"},
  };
  const auto statusCalls = h.upstream().count("/fal/fal-ai/sora-2/requests/");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = poll(h, c.id, c.uid, c.model);
    EXPECT_EQ(r.status, 404u) << r.body;
  }
  EXPECT_EQ(h.upstream().count("/fal/fal-ai/sora-2/requests/"), statusCalls);

  ProxyHarness sameSecret(backends);
  EXPECT_EQ(poll(sameSecret, id).status, 200u);
  ProxyHarness otherSecret(backends, [](ProxyConfig &c) { c.requestSecret = "another-secret-abcdefgh"; });
  EXPECT_EQ(poll(otherSecret, id).status, 404u);

  queue.status = {404, R"({"detail":"Request not found"})"};
  EXPECT_EQ(poll(h, id).status, 404u);
}

TEST(Fal, RetriedSubmissionGetsTheFirstAnswerForFifteenMinutes) {
  ProxyHarness h;
  FakeQueue queue(h.upstream());
  Reply first = h.send(submitRequest(h, "user-1", "req-1"));
  Reply retry = h.send(submitRequest(h, "user-1", "req-1"));
  EXPECT_EQ(retry.status, 200u);
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(queue.submitted, 1);

  submit(h, "user-2", "req-1"); // another user's id space
  submit(h, "user-1", "req-2"); // a new send
  EXPECT_EQ(queue.submitted, 3);

  h.clock().advance(std::chrono::minutes(14));
  EXPECT_EQ(h.send(submitRequest(h, "user-1", "req-1")).body, first.body);
  h.clock().advance(std::chrono::minutes(2));
  EXPECT_NE(h.send(submitRequest(h, "user-1", "req-1")).body, first.body);
  EXPECT_EQ(queue.submitted, 4);
}

TEST(Fal, RetryDuringTheFirstSubmissionWaitsForItAndFailuresAreNotReplayed) {
  ProxyHarness h;
  FakeQueue queue(h.upstream());
  OneShotEvent release;
  queue.gate = &release;
  auto first = std::async(std::launch::async, [&] { return h.send(submitRequest(h)); });
  RawConnection retry(h.port());
  // Released either way, so that a failure ends the requests too.
  const bool waiting = eventually([&] { return h.upstream().count("/fal/" + kModel) == 1; }) &&
                       retry.send(wire(submitRequest(h))) && retry.takenInWithin() && reachedItsWait(retry);
  const auto submissionsWhileHeld = h.upstream().count("/fal/" + kModel);
  release.fire();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(submissionsWhileHeld, 1u);
  Reply again = retry.read();
  EXPECT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(first.get().body, again.body);
  EXPECT_EQ(h.upstream().count("/fal/" + kModel), 1u);

  queue.gate = nullptr;
  queue.submitStatus = 500;
  EXPECT_EQ(h.send(submitRequest(h, "user-1", "req-9")).status, 500u);
  queue.submitStatus = 200;
  EXPECT_EQ(h.send(submitRequest(h, "user-1", "req-9")).status, 200u);
  EXPECT_EQ(h.upstream().count("/fal/" + kModel), 3u);
}

TEST(Fal, RefusedRequestsNeverReachFal) {
  ProxyHarness h;
  FakeQueue queue(h.upstream());
  struct Case {
    const char *name;
    Request request;
    unsigned status;
  };
  Request wrongMethod = submitRequest(h);
  wrongMethod.method(http::verb::get);
  Request badJson = submitRequest(h);
  badJson.body() = "{\"prompt\":";
  badJson.prepare_payload();
  std::vector<Case> cases;
  cases.push_back(
      {"model not allowed", h.post("/proxyFal?action=submit&model=fal-ai%2Fexpensive%2Fultra", R"({"prompt":"x"})"), 403});
  cases.push_back({"status of a model not allowed", h.get("/proxyFal?action=status&model=fal-ai%2Fx&requestId=a.b"), 403});
  cases.push_back({"no action", h.post("/proxyFal?model=" + kModelQuery, "{}"), 400});
  cases.push_back({"submit by GET", wrongMethod, 405});
  cases.push_back({"malformed JSON", badJson, 400});
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = h.send(c.request);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 403) EXPECT_NE(r.errorMessage().find("model not allowed"), std::string::npos);
  }
  EXPECT_EQ(h.upstream().requests().size(), 0u);
}
