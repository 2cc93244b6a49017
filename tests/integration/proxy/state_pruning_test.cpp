// Per-user state is given back once its windows have ended, by a prune that
// holds a table's lock for one batch at a time.
#include <atomic>
#include <optional>

#include <gtest/gtest.h>

#include "fake_account_service.h"
#include "fake_smtp_server.h"
#include "incremental_sweep.h"
#include "manual_clock.h"
#include "proxy_harness.h"
#include "state_pruner.h"
#include "submit_replay_cache.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

TEST(StatePruning, ABatchVisitsAtMostItsSizeAndAPassVisitsEveryEntryOnce) {
  std::map<std::string, int> table;
  for (int i = 0; i < 5000; ++i) table["user-" + std::to_string(i)] = i;
  IncrementalSweep sweep;
  int visited = 0;
  int steps = 0;
  SweepStep s;
  while (!s.passEnded) {
    int inStep = 0;
    s = sweep.step(table, 1024, [&](int value) {
      ++inStep;
      return value % 2 == 0;
    });
    EXPECT_LE(inStep, 1024);
    visited += inStep;
    ++steps;
    // New entries between batches are met in the same pass or the next.
    table["user-" + std::to_string(10000 + steps)] = 1;
  }
  EXPECT_GE(visited, 5000);
  EXPECT_EQ(steps, 5);
  for (const auto &[key, value] : table) EXPECT_NE(value % 2, 0) << key;
}

TEST(StatePruning, WhatManyUsersLeaveBehindIsGivenBackOnceItsWindowsEnd) {
  auto backends = std::make_shared<Backends>();
  FakeAccountService service(backends->upstream);
  backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
  });
  FakeSmtpServer smtp;
  Env env = service.env();
  env["SMTP_URL"] = "smtp://127.0.0.1:" + std::to_string(smtp.port());
  env["MAIL_FROM"] = "no-reply@orvel.example";
  env["MAIL_SENDS_PER_MINUTE"] = env["MAIL_SENDS_PER_CLIENT_PER_HOUR"] = "1000";
  ProxyHarness proxy(backends, nullptr, env);
  ProxyServices &services = proxy.services();
  constexpr int kUsers = 40;
  for (int i = 0; i < kUsers; ++i) {
    const std::string uid = "user-" + std::to_string(i);
    service.addUser(uid);
    ASSERT_EQ(proxy
                  .send(proxy.textRequest("anthropic",
                                          {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64}}, uid))
                  .status,
              200u);
    const std::string send = json{{"data", {{"email", uid + "@example.com"}}}}.dump();
    ASSERT_EQ(proxy.send(proxy.post("/sendEmailVerificationCode", send, uid)).json()["result"]["success"], true);
    ASSERT_EQ(proxy.send(proxy.post("/exportUserData", R"({"data":null})", uid)).json()["result"]["success"], true);
  }
  // Every table holds each user, and nothing is given back within the windows.
  auto everyTableHoldsEachUser = [&] {
    EXPECT_GE(services.accountStatus.entries(), std::size_t(kUsers));
    // Calls and kept exports per user; sends per user and address.
    EXPECT_GE(services.accounts.entries(), std::size_t(4 * kUsers));
  };
  everyTableHoldsEachUser();
  proxy.clock().advance(std::chrono::seconds(59));
  services.pruner.pruneAll();
  everyTableHoldsEachUser();

  // The windows end; the instance's own prune gives everything back (the
  // paid calls too, which its pass reaches after the account tables).
  proxy.clock().advance(std::chrono::minutes(61));
  EXPECT_TRUE(eventually([&] {
    return services.accountStatus.entries() == 0 && services.accounts.entries() == 0 && services.paidWork->entries() == 0;
  }));
  EXPECT_EQ(services.pruner.pruneAll(), 0u);
}

namespace {

Request videoSubmit(const ProxyHarness &signer, const std::string &uid, const std::string &requestId) {
  Request req = signer.post("/proxyFal?action=submit&model=fal-ai%2Fsora-2%2Ftext-to-video",
                            R"({"prompt":"a cat","resolution":"720p","aspect_ratio":"16:9","duration":4})", uid);
  req.set("X-Request-Id", requestId);
  return req;
}

} // namespace

TEST(StatePruning, PaidWorkStateOfManyUsersIsGivenBackOnceItsWindowsEndAndNoBoundLoosens) {
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/anthropic", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"type":"message","content":[{"type":"text","text":"hi"}]})");
  });
  std::atomic<int> submitted{0};
  backends->upstream.on("/fal/fal-ai/sora-2/text-to-video", [&](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200,
                        json{{"request_id", "764cabcf-b745-4b3e-ae38-" + std::to_string(100000000000 + ++submitted)}}.dump());
  });
  ProxyHarness proxy(backends, nullptr,
                     {{"TEXT_CALLS_PER_MINUTE", "1"},
                      {"PAID_CALLS_PER_ADDRESS_PER_MINUTE", "100000"},
                      {"PAID_ACCOUNTS_PER_ADDRESS_PER_HOUR", "100000"}});
  ProxyServices &services = proxy.services();
  const auto chat = [&](const std::string &uid) {
    return proxy.send(
        proxy.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64}}, uid));
  };
  // Each user makes one chat, one refused for the minute, and one submission.
  constexpr int kUsers = 40;
  for (int i = 0; i < kUsers; ++i) {
    const std::string uid = "user-" + std::to_string(i);
    ASSERT_EQ(chat(uid).status, 200u);
    ASSERT_EQ(chat(uid).status, 429u);
    ASSERT_EQ(proxy.send(videoSubmit(proxy, uid, uid + "-req")).status, 200u);
  }
  // Users on two routes and their submissions (entry, share, expiry mark).
  const std::size_t held = services.paidWork->entries();
  EXPECT_GE(held, std::size_t(5 * kUsers));

  // Within the windows nothing is given back, and every bound still holds.
  proxy.clock().advance(std::chrono::seconds(59));
  services.pruner.pruneAll();
  EXPECT_GE(services.paidWork->entries(), held);
  EXPECT_EQ(chat("user-0").status, 429u);
  ASSERT_EQ(proxy.send(videoSubmit(proxy, "user-0", "user-0-req")).status, 200u);
  EXPECT_EQ(submitted, kUsers);

  // The minute ends: calls count again, and the replays still answer.
  proxy.clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(chat("user-1").status, 200u);
  ASSERT_EQ(proxy.send(videoSubmit(proxy, "user-1", "user-1-req")).status, 200u);
  EXPECT_EQ(submitted, kUsers);

  // Every window ends (the replay's and the address's hour): the instance's
  // own prune gives everything back, and a retry past its window is a new job.
  proxy.clock().advance(std::chrono::minutes(61));
  EXPECT_TRUE(eventually([&] { return services.paidWork->entries() == 0; })) << services.paidWork->entries();
  EXPECT_EQ(services.pruner.pruneAll(), 0u);
  ASSERT_EQ(proxy.send(videoSubmit(proxy, "user-2", "user-2-req")).status, 200u);
  EXPECT_EQ(submitted, kUsers + 1);
}

TEST(StatePruning, ASubmissionLeavesEntriesPastTheirWindowToThePruneAndNeverReplaysThem) {
  ManualClock clock;
  SubmitReplayCache cache(clock, std::chrono::seconds(900));
  net::io_context io;
  const std::function<PaidLease()> admit = [] { return PaidLease(); };
  // The task starts in run(): what it is given by reference lives until then.
  const auto claim = [&](const std::string &uid, const std::string &key) {
    std::optional<SubmitReplayCache::Claim> out;
    net::co_spawn(io, cache.claim(uid, key, admit), [&](std::exception_ptr e, SubmitReplayCache::Claim c) {
      if (!e) out = std::move(c);
    });
    io.restart();
    io.run();
    return out;
  };
  constexpr int kEntries = 3 * StatePruner::kBatch;
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "user-" + std::to_string(i) + "-req";
    ASSERT_TRUE(claim("user-" + std::to_string(i), key)->owner);
    cache.finish(key, StoredAnswer{200, "application/json", "{}"}, true);
  }
  clock.advance(std::chrono::seconds(900));

  // A submission does none of the prune's work under the cache's lock, and
  // an entry past its window starts a new job instead of replaying.
  auto retry = claim("user-0", "user-0-req");
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->owner);
  EXPECT_FALSE(retry->answer);
  EXPECT_EQ(cache.size(), std::size_t(kEntries));

  // The prune erases a batch at a time.
  std::size_t batches = 0;
  for (SweepStep s; !s.passEnded; ++batches) {
    s = cache.prune(StatePruner::kBatch);
    EXPECT_LE(s.erased, StatePruner::kBatch);
  }
  EXPECT_GE(batches, 3u);
  EXPECT_EQ(cache.size(), 1u);
}
