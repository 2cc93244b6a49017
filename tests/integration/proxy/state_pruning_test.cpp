// Per-user state is given back once its windows have ended, by a prune that
// holds a table's lock for one batch at a time.
#include <gtest/gtest.h>

#include "fake_account_service.h"
#include "fake_smtp_server.h"
#include "incremental_sweep.h"
#include "proxy_harness.h"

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
    ASSERT_EQ(proxy.send(proxy.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"messages", json::array()}, {"max_tokens", 64}}, uid))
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

  // The windows end; the instance's own prune gives everything back.
  proxy.clock().advance(std::chrono::minutes(61));
  EXPECT_TRUE(eventually([&] {
    return services.accountStatus.entries() == 0 && services.accounts.entries() == 0;
  }));
  EXPECT_EQ(services.pruner.pruneAll(), 0u);
}
