// Each user holds a share of the submit replay cache: one user's flood of
// submissions evicts only their own oldest entries, so another user's retry
// is still answered from the cache instead of starting a second paid job.
// Against the real orvel-proxy process.
#include <gtest/gtest.h>

#include "proxy_process.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;

namespace {

Request submit(const ProxyHarness &signer, const std::string &uid, const std::string &requestId) {
  Request req = signer.post("/proxyFal?action=submit&model=fal-ai%2Fsora-2%2Ftext-to-video",
                            R"({"prompt":"a cat","resolution":"720p","aspect_ratio":"16:9","duration":4})", uid);
  req.set("X-Request-Id", requestId);
  return req;
}

} // namespace

TEST(SubmitReplayShare, OneUsersFloodEvictsOnlyTheirOwnOldestEntries) {
  auto backends = std::make_shared<Backends>();
  std::atomic<int> submitted{0};
  backends->upstream.on("/fal/fal-ai/sora-2/text-to-video", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(
        200, nlohmann::json{{"request_id", "764cabcf-b745-4b3e-ae38-" + std::to_string(100000000000 + ++submitted)}}.dump());
  });
  // A small cache, and no rate limit in the way of the flood.
  ProxyProcess proxy(
      backends, {{"SUBMIT_REPLAY_ENTRIES", "12"}, {"SUBMIT_REPLAY_ENTRIES_PER_USER", "5"}, {"FAL_SUBMITS_PER_MINUTE", "1000"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  Reply victim = sendTo(proxy.port(), submit(signer, "victim", "victim-req"));
  ASSERT_EQ(victim.status, 200u) << victim.body;
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(sendTo(proxy.port(), submit(signer, "flooder", "flood-" + std::to_string(i))).status, 200u) << i;
  ASSERT_EQ(submitted, 41);

  // The victim's retry replays; a new user still gets entries of their own.
  EXPECT_EQ(sendTo(proxy.port(), submit(signer, "victim", "victim-req")).body, victim.body);
  Reply late = sendTo(proxy.port(), submit(signer, "late", "late-req"));
  EXPECT_EQ(sendTo(proxy.port(), submit(signer, "late", "late-req")).body, late.body);
  EXPECT_EQ(submitted, 42);

  // The flooder's newest five replay; their older ones were theirs to lose.
  for (int i = 35; i < 40; ++i) sendTo(proxy.port(), submit(signer, "flooder", "flood-" + std::to_string(i)));
  EXPECT_EQ(submitted, 42);
  sendTo(proxy.port(), submit(signer, "flooder", "flood-0"));
  EXPECT_EQ(submitted, 43);
}
