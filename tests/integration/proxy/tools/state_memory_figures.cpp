// Figures for the per-user state of one instance (not a test): the bytes
// each table holds per user, and what is left once the windows have ended
// and the instance's prune has run, with the process's resident size.
//
//   state_memory_figures [USERS]   (default 100,000)
//
// Each user leaves what one paid route's account look, one export, one
// send and one account-function call leave on the real tables, and what one
// chat and one fal submission (kept for replay) leave on the paid-work ones;
// a submission's claim is timed while the prune of all of them is due.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "account_answer_memory.h"
#include "account_call_limiter.h"
#include "account_status_cache.h"
#include "local_paid_work.h"
#include "manual_clock.h"
#include "proxy_config.h"
#include "send_limit.h"
#include "state_pruner.h"
#include "upstream_client.h"
#include "upstream_stream.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;

namespace {

// Bytes the allocator reports as handed out, counting small blocks in use (uordblks) plus
// separately mapped large blocks (hblkhd); measure takes the difference of two readings as a
// table's growth.
std::size_t inUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// Resident size in KiB, read from the VmRSS line of the Linux /proc/self/status file; returns 0
// when that line is not found.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Fills one table for `users` distinct ids and prints the heap growth divided by the user count,
// so the figure includes the key strings each table keeps.
template <class Fill> void measure(const char *name, int users, Fill fill) {
  const std::size_t before = inUse();
  // Each id has the same length, e.g. i = 0 gives "uid-1000000000abcdefghijklmnop" (30
  // characters), so every user costs the same key size.
  for (int i = 0; i < users; ++i) fill("uid-" + std::to_string(1000000000 + i) + "abcdefghijklmnop");
  std::printf("%-34s %7.0f bytes a user\n", name, double(inUse() - before) / users);
}

} // namespace

int main(int argc, char **argv) {
  const int users = argc > 1 ? std::atoi(argv[1]) : 100000;
  ManualClock clock;
  ProxyConfig config;
  auto tls = makeUpstreamTlsContext();
  UpstreamClient upstream(*tls, std::chrono::seconds(1), std::chrono::seconds(1));
  AdminCredentials credentials(true, std::nullopt, upstream, clock);
  AccountAdmin admin(Url::parse("http://127.0.0.1:9/").value(), "p", credentials, upstream);

  AccountStatusCache statuses(admin, clock, config.accountStatusTtl, true);
  AccountCallLimiter calls(clock, config.accountCallsPerMinute, config.accountCallsPerClientPerMinute);
  SendLimiter sends;
  AccountAnswerMemory answers;
  // Sends and kept answers are stamped with this start time, and answers expire at t + 60, so the
  // later clock advance puts them all past their end.
  const long long t = clock.seconds();
  // One export answer kept per user; only the key changes from user to user, while this body stays
  // the same.
  const nlohmann::ordered_json exported = {{"success", true},
                                           {"data",
                                            {{"uid", "uid-1000000000abcdefghijklmnop"},
                                             {"createdAt", "2026-12-17T19:00:00.000Z"},
                                             {"lastSignInAt", "2026-12-17T19:00:00.000Z"},
                                             {"signInProviders", nlohmann::json::array()},
                                             {"linkedEmail", nullptr},
                                             {"pendingEmail", "someone@example.com"},
                                             {"codeSentAt", "2026-12-17T19:00:00.000Z"}}}};

  // Taken before any table is filled, as the baseline for the three resident figures printed at
  // the end.
  const long startKiB = residentKiB();
  std::printf("%d users\n", users);
  measure("account status", users, [&](const std::string &uid) { statuses.forget(uid); });
  measure("account-function calls", users, [&](const std::string &uid) { calls.admit(uid, {}); });
  measure("sends (user and address)", users, [&](const std::string &uid) {
    sends.claim({"user\n" + uid, "address\n" + uid + "@example.com"}, t);
  });
  measure("kept answers (an export)", users, [&](const std::string &uid) { answers.keepExport(uid, exported, t + 60); });
  LocalPaidWork paid(clock, config);
  net::io_context io;
  // Runs one coroutine to completion on the shared io_context; the restart is needed because a
  // finished run() leaves the context stopped, and each later run() would otherwise return at
  // once.
  const auto run = [&](auto task) {
    net::co_spawn(io, std::move(task), net::detached);
    io.restart();
    io.run();
  };
  // Each chat is admitted under the user and a per-user address, so the address-keyed state grows
  // by one entry per user as well.
  measure("paid calls (a chat, user and address)", users, [&](const std::string &uid) {
    run([&]() -> Task<void> { (void)co_await paid.admit(PaidRoute::text, {uid, "address-" + uid}); }());
  });
  measure("submit replay (entry, share, expiry)", users, [&](const std::string &uid) {
    run([&]() -> Task<void> {
      const PaidCaller caller{uid, "address-" + uid};
      // The request id is the same for every user, but the key joins uid and id with a newline, so
      // each user gets its own replay entry.
      const std::string key = uid + "\n" + "764cabcf-b745-4b3e-ae38-bbbc1a5f1a2c";
      auto claim = co_await paid.claimSubmission(caller, key);
      co_await paid.finishSubmission(
          key,
          {200, "application/json",
           R"({"request_id":"764cabcf-b745-4b3e-ae38-bbbc1a5f1a2c","response_url":"https://queue.example/requests/764cabcf-b745-4b3e-ae38-bbbc1a5f1a2c","status_url":"https://queue.example/requests/764cabcf-b745-4b3e-ae38-bbbc1a5f1a2c/status"})"},
          true);
    }());
  });
  // Read with every table full, before any prune is registered or run.
  const long fullKiB = residentKiB();

  StatePruner pruner;
  pruner.add([&](std::size_t batch) { return statuses.prune(batch); });
  pruner.add([&](std::size_t batch) { return calls.prune(batch); });
  pruner.add([&](std::size_t batch) { return sends.prune(batch, clock.seconds()); });
  pruner.add([&](std::size_t batch) { return answers.prune(batch, clock.seconds()); });
  paid.prunedBy(pruner);
  // 61 minutes is 3,660 s past t, well beyond the kept answers' t + 60.
  clock.advance(std::chrono::minutes(61));
  // A submission while every entry above is past its window: it waits for
  // no prune.
  const auto claimStarted = std::chrono::steady_clock::now();
  // Timed before pruneAll, so the claim runs while every earlier entry is still present but stale.
  run([&]() -> Task<void> {
    auto claim = co_await paid.claimSubmission({"late-user", "late-address"}, std::string("late-key"));
    co_await paid.finishSubmission("late-key", {}, false);
  }());
  std::printf("a submission's claim with every window ended: %.3f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - claimStarted).count());
  const auto started = std::chrono::steady_clock::now();
  // Returns the total erased across all five registered sources; the time covers the whole pass.
  const std::size_t erased = pruner.pruneAll();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("resident: %ld MiB at the start, %ld MiB with every table full, %ld MiB after the prune\n", startKiB / 1024,
              fullKiB / 1024, residentKiB() / 1024);
  std::printf("prune: %zu entries in %.0f ms, in batches of %zu under a table's lock\n", erased, ms, StatePruner::kBatch);
  // Summed over every table, paid work included, to show what the prune left behind.
  std::printf("entries left: %zu\n", statuses.entries() + calls.entries() + sends.entries() + answers.entries() + paid.entries());
  return 0;
}
