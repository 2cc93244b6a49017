// Limits on one user's paid work, against the real orvel-proxy process: the
// calls per minute and at once on each paid route (answered 429 with
// Retry-After), and the cost fields held to what the app sends. Status polls
// are no paid work and are never refused by them.
#include <atomic>

#include <gtest/gtest.h>

#include "proxy_process.h"
#include "raw_connection.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

// Canned image answer served for every /openai call, so both the chat and image routes below get a
// 200 from the same handler.
const std::string kImageAnswer = R"({"created":1,"data":[{"b64_json":"iVBORw0KGgo="}]})";
// Model named in the proxyFal query; the route table below pairs it with submissions reaching
// /fal/fal-ai/sora-2/text-to-video upstream.
const std::string kSora = "fal-ai%2Fsora-2%2Ftext-to-video";

// Registers a 200 answer on each upstream path the paid routes reach, so any refusal a test sees
// comes from the proxy and never from the fake upstream.
void answerEverything(FakeUpstream &up) {
  up.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
  });
  up.on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, kImageAnswer); });
  up.on("/gemini", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"candidates":[]})"); });
  up.on("/fal/fal-ai/sora-2/text-to-video", [](FakeExchange &ex) -> Task<void> {
    // Static, so one counter is shared by every test in this binary that calls this function; each
    // submission therefore gets a distinct request_id, e.g. the first gets a suffix of
    // 100000000001.
    static std::atomic<int> next{0};
    co_await ex.respond(200, json{{"request_id", "764cabcf-b745-4b3e-ae38-" + std::to_string(100000000000 + ++next)}}.dump());
  });
  // Status polls for submitted jobs land here and always report IN_PROGRESS, so a poll never ends
  // a job.
  up.on("/fal/fal-ai/sora-2/requests/",
        [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"status":"IN_PROGRESS"})"); });
  up.on("/fal/", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"request_id":"a-b"})"); });
}

// max_tokens of 64000 stays within what the proxy accepts; the cost-field test shows 128000 is
// refused with 400.
Request chat(const ProxyHarness &signer, const std::string &uid) {
  return signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64000}},
                            uid);
}

// Same fields as the accepted `image` body in the cost-field test, so only the rate bounds can
// refuse it.
Request image(const ProxyHarness &signer, const std::string &uid) {
  return signer.imageRequest(json{{"model", "gpt-image-1.5"},
                                  {"prompt", "a red car"},
                                  {"n", 1},
                                  {"size", "1024x1024"},
                                  {"quality", "high"},
                                  {"output_format", "png"}}
                                 .dump(),
                             uid);
}

// The default body carries only values the cost checks accept. The X-Request-Id is what a retry
// repeats, so callers pass a new id whenever a call must count as a new job rather than be
// replayed.
Request falSubmit(
    const ProxyHarness &signer, const std::string &uid, const std::string &requestId,
    const std::string &body = R"({"prompt":"a cat","resolution":"720p","aspect_ratio":"16:9","duration":4,"delete_video":false})",
    const std::string &model = kSora) {
  Request req = signer.post("/proxyFal?action=submit&model=" + model, body, uid);
  req.set("X-Request-Id", requestId);
  return req;
}

// Yields an empty string rather than throwing when the body is not a JSON object or has no object
// under "error", so a mismatched reply fails the EXPECT cleanly.
std::string errorCode(const Reply &r) {
  auto j = r.json();
  return j.is_object() && j.contains("error") && j["error"].is_object() ? j["error"].value("code", "") : "";
}

} // namespace

TEST(PaidLimits, EachPaidRouteTakesItsCallsPerMinuteThen429WithRetryAfter) {
  auto backends = std::make_shared<Backends>();
  answerEverything(backends->upstream);
  // Per-minute limits are set per route so each route's count can be checked on its own; the Route
  // table repeats these numbers.
  ProxyProcess proxy(backends,
                     {{"TEXT_CALLS_PER_MINUTE", "5"}, {"IMAGE_CALLS_PER_MINUTE", "3"}, {"FAL_SUBMITS_PER_MINUTE", "4"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  struct Route {
    const char *name;
    int perMinute;
    std::function<Request(const std::string &uid, int i)> request;
    std::string upstream;
  };
  const std::vector<Route> routes = {
      {"chat", 5, [&](const std::string &uid, int) { return chat(signer, uid); }, "/anthropic"},
      {"image", 3, [&](const std::string &uid, int) { return image(signer, uid); }, "/openai"},
      {"fal submit", 4, [&](const std::string &uid, int i) { return falSubmit(signer, uid, uid + "-req-" + std::to_string(i)); },
       "/fal/fal-ai/sora-2/text-to-video"},
  };
  for (const auto &route : routes) {
    SCOPED_TRACE(route.name);
    // Upstream counts persist for the whole test, so the check after the loop compares against
    // this snapshot.
    const auto before = backends->upstream.count(route.upstream);
    for (int i = 0; i < route.perMinute; ++i) {
      Reply ok = sendTo(proxy.port(), route.request("heavy", i));
      EXPECT_EQ(ok.status, 200u) << i << ": " << ok.body;
    }
    for (int i = 0; i < 3; ++i) {
      // Ids continue past perMinute, so each refused call is a new job and not a replay of an
      // accepted one.
      Reply refused = sendTo(proxy.port(), route.request("heavy", route.perMinute + i));
      EXPECT_EQ(refused.status, 429u) << refused.body;
      EXPECT_EQ(errorCode(refused), "rate_limited") << refused.body;
      EXPECT_NE(refused.errorMessage().find("try again in "), std::string::npos) << refused.body;
      // atoi yields 0 for a missing or non-numeric header, which the lower bound of 1 then
      // catches.
      const int wait = std::atoi(refused.header("retry-after").c_str());
      EXPECT_GE(wait, 1) << refused.header("retry-after");
      EXPECT_LE(wait, 60) << refused.header("retry-after");
    }
    // Exactly perMinute calls reached upstream: none of the three refusals was forwarded.
    EXPECT_EQ(backends->upstream.count(route.upstream) - before, static_cast<std::size_t>(route.perMinute));
    // Another user is not held back by this one.
    EXPECT_EQ(sendTo(proxy.port(), route.request("light", 0)).status, 200u);
  }

  // Polling the jobs already submitted goes on, however often.
  Reply submitted = sendTo(proxy.port(), falSubmit(signer, "poller", "poll-1"));
  ASSERT_EQ(submitted.status, 200u) << submitted.body;
  const std::string id = submitted.json().value("request_id", "");
  // Submits poll-2 to poll-4, which with poll-1 uses up the four submissions the minute allows, so
  // poll-9 must be refused.
  for (int i = 1; i < 4; ++i) sendTo(proxy.port(), falSubmit(signer, "poller", "poll-" + std::to_string(i + 1)));
  ASSERT_EQ(sendTo(proxy.port(), falSubmit(signer, "poller", "poll-9")).status, 429u);
  // Twenty polls, far past the four submissions allowed, show status calls are not counted by the
  // submission limit.
  for (int i = 0; i < 20; ++i) {
    Reply status = sendTo(proxy.port(), signer.get("/proxyFal?action=status&model=" + kSora + "&requestId=" + id, "poller"));
    ASSERT_EQ(status.status, 200u) << i << ": " << status.body;
  }
  // A retry of a submission already made is answered from the replay cache,
  // not refused: it starts no second job.
  Reply retry = sendTo(proxy.port(), falSubmit(signer, "poller", "poll-1"));
  EXPECT_EQ(retry.status, 200u) << retry.body;
  EXPECT_EQ(retry.body, submitted.body);
}

TEST(PaidLimits, ChatStreamsAtOnceAreBoundedUntilOneEnds) {
  auto backends = std::make_shared<Backends>();
  // Counts upstream streams still open; the handler decrements it only after the proxy closes its
  // side.
  std::atomic<int> open{0};
  backends->upstream.on("/anthropic", [&](FakeExchange &ex) -> Task<void> {
    ++open;
    co_await ex.beginStream();
    co_await ex.chunk("event: message_start\ndata: {\"type\":\"message_start\"}\n\n");
    co_await ex.waitForPeerClose();
    --open;
  });
  // At most two text calls at once per user.
  ProxyProcess proxy(backends, {{"TEXT_CALLS_CONCURRENT", "2"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  auto stream = [&](const std::string &uid) {
    return signer.textRequest(
        "anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64000}, {"stream", true}}, uid);
  };

  // Held in a unique_ptr so this stream can be closed mid-test with reset().
  auto first = std::make_unique<StreamingClient>(proxy.port(), stream("user-1"));
  StreamingClient second(proxy.port(), stream("user-1"));
  ASSERT_EQ(first->status(), 200u);
  ASSERT_EQ(second.status(), 200u);
  // Waits until both streams really reached upstream, so the third call meets a full bound rather
  // than racing them.
  ASSERT_TRUE(eventually([&] { return open == 2; }));
  Reply third = sendTo(proxy.port(), stream("user-1"));
  EXPECT_EQ(third.status, 429u) << third.body;
  EXPECT_EQ(errorCode(third), "rate_limited");
  EXPECT_FALSE(third.header("retry-after").empty());
  // The refused third stream was never forwarded.
  EXPECT_EQ(backends->upstream.count("/anthropic"), 2u);
  StreamingClient otherUser(proxy.port(), stream("user-2"));
  EXPECT_EQ(otherUser.status(), 200u);

  // When a stream ends its place is free again.
  first.reset();
  // otherUser's stream is still open, so the count returns to 2 (not 1) once first's upstream
  // exchange has ended.
  ASSERT_TRUE(eventually([&] { return open == 2; }));
  std::unique_ptr<StreamingClient> next;
  // Retried, as the proxy may free the place a little after the upstream stream ends; each attempt
  // replaces the previous client.
  ASSERT_TRUE(eventually([&] {
    next = std::make_unique<StreamingClient>(proxy.port(), stream("user-1"));
    return next->status() == 200u;
  }));
}

TEST(PaidLimits, CostFieldsBeyondTheAppsOwnAreRefusedBeforeAnythingIsForwarded) {
  auto backends = std::make_shared<Backends>();
  answerEverything(backends->upstream);
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  // Every case uses the same user "u"; a refusal must come from the body or headers alone.
  auto text = [&](const std::string &provider, json body) { return signer.textRequest(provider, body, "u"); };
  auto imageBody = [&](json body) { return signer.imageRequest(body.dump(), "u"); };
  // An image edit is multipart, so model and quality travel in X-Model and X-Quality headers
  // rather than in a JSON body.
  auto edit = [&](const std::string &model, const std::string &quality) {
    const std::string boundary = "b0undary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nblue\r\n--" + boundary +
                       "\r\nContent-Type: image/png\r\nContent-Disposition: form-data; name=\"image\"; "
                       "filename=\"image.png\"\r\n\r\nPNGDATA\r\n--" +
                       boundary + "--\r\n";
    Request req = signer.post("/proxyImage", body, "u");
    req.set(http::field::content_type, "multipart/form-data; boundary=" + boundary);
    req.set("X-Provider", "gptimageedit");
    req.set("X-Model", model);
    req.set("X-Quality", quality);
    return req;
  };
  auto fal = [&](const std::string &model, json body) { return falSubmit(signer, "u", "r", body.dump(), model); };
  const json messages = json::array({{{"role", "user"}, {"content", "hi"}}});
  const json image = {{"model", "gpt-image-1.5"}, {"prompt", "p"},     {"n", 1},
                      {"size", "1024x1024"},      {"quality", "high"}, {"output_format", "png"}};
  // Both helpers take the JSON by value, so the shared base bodies stay unchanged between cases.
  auto with = [](json j, const std::string &key, json value) {
    j[key] = std::move(value);
    return j;
  };
  auto without = [](json j, const std::string &key) {
    j.erase(key);
    return j;
  };
  // Sora fields the proxy accepts; each fal case adds or alters one field to step past them.
  const json sora = {{"prompt", "p"}, {"resolution", "720p"}, {"aspect_ratio", "16:9"}, {"duration", 4}};

  struct Case {
    const char *name;
    Request request;
  };
  std::vector<Case> cases = {
      {"Claude max_tokens", text("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", messages}, {"max_tokens", 128000}})},
      {"ChatGPT n", text("openai", {{"model", "gpt-5.4"}, {"messages", messages}, {"n", 10}})},
      {"ChatGPT max_completion_tokens",
       text("openai", {{"model", "gpt-5.4"}, {"messages", messages}, {"max_completion_tokens", 1000000}})},
      {"Perplexity max_tokens", text("perplexity", {{"model", "sonar-pro"}, {"messages", messages}, {"max_tokens", 200000}})},
      {"Gemini candidateCount",
       text("gemini", {{"model", "gemini-2.5-pro"}, {"contents", json::array()}, {"generationConfig", {{"candidateCount", 8}}}})},
      {"Gemini max_output_tokens",
       text("gemini",
            {{"model", "gemini-2.5-pro"}, {"contents", json::array()}, {"generation_config", {{"max_output_tokens", 1000000}}}})},
      {"image n", imageBody(with(image, "n", 10))},
      {"image size", imageBody(with(image, "size", "1536x1024"))},
      {"image without a size", imageBody(without(image, "size"))},
      {"mini image at high quality", imageBody(with(with(image, "model", "gpt-image-1-mini"), "quality", "high"))},
      {"mini edit at high quality", edit("gpt-image-1-mini", "high")},
      {"fal num_videos", fal(kSora, with(sora, "num_videos", 4))},
      {"fal resolution", fal(kSora, with(sora, "resolution", "2160p"))},
      {"fal resolution in words", fal(kSora, with(sora, "resolution", "4k"))},
      {"Sora duration", fal(kSora, with(sora, "duration", 60))},
      {"Veo duration", fal("fal-ai%2Fveo3.1", {{"prompt", "p"}, {"duration", "30s"}, {"resolution", "720p"}})},
      {"Hailuo duration", fal("fal-ai%2Fminimax%2Fhailuo-02%2Fpro%2Ftext-to-video", {{"prompt", "p"}, {"duration", "20"}})},
      {"Nano Banana num_images", fal("fal-ai%2Fgemini-25-flash-image", {{"prompt", "p"}, {"num_images", 4}})},
      {"Kontext num_images", fal("fal-ai%2Fflux-pro%2Fkontext", {{"prompt", "p"}, {"image_url", "u"}, {"num_images", 8}})},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = sendTo(proxy.port(), c.request);
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(errorCode(r), "invalid_request") << r.body;
  }
  // No case, of any kind, was forwarded upstream.
  EXPECT_EQ(backends->upstream.requests().size(), 0u);
}

// A submission holds its place while fal is asked, but not for a client that
// has left: its exchange with fal ends at once, as a relay's does.
TEST(PaidLimits, ASubmissionWhoseClientLeftEndsAndGivesBackItsPlace) {
  auto backends = std::make_shared<Backends>();
  std::atomic<int> submissions{0};
  std::atomic<bool> firstEnded{false};
  // The first submission is never answered and ends only when the proxy closes its side; later
  // ones answer at once.
  backends->upstream.on("/fal/", [&](FakeExchange &ex) -> Task<void> {
    if (++submissions == 1) {
      // fal is slow to take this one.
      co_await ex.waitForPeerClose();
      firstEnded = true;
      co_return;
    }
    co_await ex.respond(200, R"({"request_id":"764cabcf-b745-4b3e-ae38-1200304cf451","status":"IN_QUEUE"})");
  });
  // One submission at once, so the second can pass only if the first gave its place back.
  ProxyProcess proxy(backends, {{"FAL_SUBMITS_CONCURRENT", "1"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  {
    RawConnection leaving(proxy.port());
    leaving.send(wire(falSubmit(signer, "user-1", "leaves")));
    // Confirms the proxy already forwarded the submission to fal before the client leaves, so the
    // place is really held.
    ASSERT_TRUE(eventually([&] { return submissions == 1; }));
  }
  // The fake fal saw the proxy close its exchange, showing the proxy ended the forwarded call once
  // its client left.
  EXPECT_TRUE(eventually([&] { return firstEnded.load(); }));
  // Same user: a 200 here shows the place held by the abandoned submission was released.
  Reply next = sendTo(proxy.port(), falSubmit(signer, "user-1", "next"));
  EXPECT_EQ(next.status, 200u) << next.body;
}
