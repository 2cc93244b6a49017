// The shared store's client against a real redis-server: scripts, the
// password, each call's deadline, and a connection that comes back by
// itself after the store was away, said once in the log each way.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "io_pool.h"
#include "logger.h"
#include "shared_store.h"
#include "store_unavailable.h"
#include "support/redis_server.h"
#include "support/required_component.h"

using namespace orvel::proxy;
using orvel::test::RedisServer;

namespace {

const StoreScript kIncrement(R"(return redis.call('INCRBY', KEYS[1], ARGV[1]))");

// A store client on a worker of its own, and its log in a file.
class StoreClient {
public:
  explicit StoreClient(SharedStoreSettings settings) {
    char path[] = "/tmp/orvel-store-log-XXXXXX";
    close(mkstemp(path));
    _logPath = path;
    _logFile = std::fopen(path, "w");
    std::setvbuf(_logFile, nullptr, _IOLBF, 0);
    _logger = std::make_unique<Logger>(_logFile);
    _store = std::make_unique<SharedStore>(std::move(settings), *_logger);
    _pool.start();
  }
  ~StoreClient() {
    _pool.stop();
    std::fclose(_logFile);
    std::remove(_logPath.c_str());
  }

  // The script's answer, or nothing when the store could not give one.
  std::optional<long long> increment(const std::string &key, long long by = 1) {
    auto answer = net::co_spawn(
        _pool.worker(0),
        [&]() -> Task<std::optional<long long>> {
          try {
            auto v = co_await _store->eval(kIncrement, {key}, {std::to_string(by)});
            co_return v.asInteger();
          } catch (const StoreUnavailable &) {
            co_return std::nullopt;
          }
        },
        net::use_future);
    return answer.get();
  }

  std::string log() const {
    std::ifstream in(_logPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::size_t lines(const std::string &words) const {
    std::size_t n = 0;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) n += line.find(words) != std::string::npos;
    return n;
  }

private:
  std::string _logPath;
  std::FILE *_logFile;
  std::unique_ptr<Logger> _logger;
  std::unique_ptr<SharedStore> _store;
  IoPool _pool{1};
};

SharedStoreSettings settingsFor(const RedisServer &redis, unsigned db = 0) {
  auto s = SharedStoreSettings::parseUrl(redis.url(db));
  EXPECT_TRUE(s);
  return *s;
}

bool eventually(const std::function<bool()> &condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

} // namespace

TEST(SharedStoreUrl, ReadsHostPortAndDatabaseAndRefusesTheRest) {
  struct Case {
    const char *url;
    bool valid;
    const char *host;
    unsigned short port;
    unsigned db;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6390/2", true, "127.0.0.1", 6390, 2},
      {"redis://store.internal", true, "store.internal", 6379, 0},
      {"redis://[::1]:7000/15", true, "::1", 7000, 15},
      {"redis://:secret@127.0.0.1:6379/0", false, "", 0, 0},
      {"redis://127.0.0.1:0/0", false, "", 0, 0},
      {"redis://127.0.0.1:6379/16", false, "", 0, 0},
      {"redis://127.0.0.1:65536", false, "", 0, 0},
      {"http://127.0.0.1:6379", false, "", 0, 0},
      {"redis://", false, "", 0, 0},
      {"redis://host/x", false, "", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    auto s = SharedStoreSettings::parseUrl(c.url);
    ASSERT_EQ(s.has_value(), c.valid);
    if (!s) continue;
    EXPECT_EQ(s->host, c.host);
    EXPECT_EQ(s->port, c.port);
    EXPECT_EQ(s->database, c.db);
  }
}

TEST(SharedStore, RunsScriptsInTheChosenDatabaseWithThePassword) {
  RedisServer redis("store-password-1");
  if (!redis.available()) ORVEL_SKIP_WITHOUT_COMPONENT() << "redis-server is not installed";
  auto settings = settingsFor(redis, 3);
  settings.password = "store-password-1";
  StoreClient client(settings);
  EXPECT_EQ(client.increment("n", 5), 5);
  EXPECT_EQ(client.increment("n", 2), 7);

  // Another database holds its own count: the number in the address is obeyed.
  StoreClient other(settingsFor(redis, 4));
  EXPECT_EQ(other.increment("n"), std::nullopt) << "no password, no answer";
  auto withPassword = settingsFor(redis, 4);
  withPassword.password = "store-password-1";
  StoreClient fourth(withPassword);
  EXPECT_EQ(fourth.increment("n"), 1);
  EXPECT_EQ(other.lines("shared store unreachable"), 1u) << other.log();
}

TEST(SharedStore, ACallPastItsDeadlineFailsAndTheClientRecoversWhenTheStoreIsBack) {
  RedisServer redis;
  if (!redis.available()) ORVEL_SKIP_WITHOUT_COMPONENT() << "redis-server is not installed";
  auto settings = settingsFor(redis);
  settings.callTimeout = std::chrono::milliseconds(200);
  StoreClient client(settings);
  ASSERT_EQ(client.increment("n"), 1);

  // A store that takes the request and never answers: the deadline ends it.
  redis.pause();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.increment("n"), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  redis.resume();
  ASSERT_TRUE(eventually([&] { return client.increment("n").has_value(); }));

  // Gone altogether, then back on its address: the same client answers again.
  redis.stop();
  EXPECT_EQ(client.increment("n"), std::nullopt);
  EXPECT_EQ(client.increment("n"), std::nullopt);
  ASSERT_TRUE(redis.start());
  ASSERT_TRUE(eventually([&] { return client.increment("fresh") == 1; })) << client.log();

  // Each outage is said once, and each return.
  EXPECT_EQ(client.lines("shared store unreachable"), 2u) << client.log();
  EXPECT_EQ(client.lines("shared store reachable again"), 2u) << client.log();
}
