// Who keeps a place in the connection table when it runs short, against the
// real executable: connections without a complete head give way to
// newcomers (the longest waiting first), then idle kept-alive ones; work in
// progress never does. An IPv6 client counts by its /64, and a proxy out of
// descriptors refuses newcomers at once each time it runs out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <thread>

#include "one_shot_event.h"
#include "private_network.h"
#include "proxy_process.h"
#include "raw_connection.h"
#include "support/required_component.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using namespace std::chrono_literals;

namespace {

const std::string kHealth = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// /openai answers at once; /anthropic streams one event and ends when
// `release` fires.
std::shared_ptr<Backends> backends(std::shared_ptr<OneShotEvent> release = std::make_shared<OneShotEvent>()) {
  auto b = std::make_shared<Backends>();
  b->upstream.on("/openai", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"size":)" + std::to_string(ex.request.body.size()) + "}");
  });
  b->upstream.on("/anthropic", [release](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    co_await ex.chunk("data: {\"n\":1}\n\n");
    co_await release->wait();
    co_await ex.chunk("data: {\"n\":2}\n\n");
    co_await ex.endStream();
  });
  return b;
}

std::string chatBody(std::size_t size) {
  std::string head = R"({"model":"gpt-5.4","messages":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// An upload under way: its head and the first part of its body sent.
struct Upload {
  Upload(unsigned short port, ProxyHarness &signer, const std::string &source)
      : connection(port, source), bytes(wire(signer.rawTextRequest("openai", chatBody(100000)))) {
    connection.send(bytes.substr(0, bytes.size() - 50000));
  }
  Reply finish() {
    connection.send(bytes.substr(bytes.size() - 50000));
    return connection.read(10s);
  }
  RawConnection connection;
  std::string bytes;
};

unsigned answered(RawConnection &c, const std::string &request) {
  if (!c.send(request)) return 0;
  return c.read(10s).status;
}

} // namespace

TEST(ConnectionTable, IdleConnectionsFromManyAddressesGiveWayAndWorkIsNeverEvicted) {
  auto release = std::make_shared<OneShotEvent>();
  auto b = backends(release);
  ProxyProcess proxy(b, {{"MAX_CONNECTIONS", "12"}, {"MAX_CONNECTIONS_AWAITING_HEAD", "4"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(b);

  // Work in progress: a body still arriving, and a relay still streaming.
  Upload upload(proxy.port(), signer, "127.0.0.2");
  RawConnection relay(proxy.port(), "127.0.0.3");
  relay.send(wire(signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"stream", true}})));
  ASSERT_TRUE(eventually([&] { return b->upstream.count("/anthropic") == 1; }));

  // Forty connections from twenty addresses that send nothing, more than
  // the table holds: each newcomer takes the place of the longest waiting.
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 40; ++i)
    flood.push_back(std::make_unique<RawConnection>(proxy.port(), "127.0.1." + std::to_string(1 + i % 20)));
  EXPECT_TRUE(flood.front()->closedWithin(10s));

  // Another client is served every time.
  for (int i = 0; i < 10; ++i) {
    RawConnection client(proxy.port(), "127.0.0.9");
    EXPECT_EQ(answered(client, wire(signer.rawTextRequest("openai", chatBody(100)))), 200u) << "request " << i;
  }
  // The work went on throughout.
  EXPECT_EQ(upload.finish().status, 200u);
  release->fire();
  Reply streamed = relay.read(10s);
  EXPECT_EQ(streamed.status, 200u);
  EXPECT_NE(streamed.body.find("\"n\":2"), std::string::npos);
}

TEST(ConnectionTable, WithTheTableFullAWaitingConnectionGoesFirstThenTheLongestIdleAndWorkNever) {
  auto release = std::make_shared<OneShotEvent>();
  auto b = backends(release);
  ProxyProcess proxy(b, {{"MAX_CONNECTIONS", "4"}, {"MAX_CONNECTIONS_AWAITING_HEAD", "4"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(b);
  const std::string request = wire(signer.rawTextRequest("openai", chatBody(100)));
  const std::string stream = wire(signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"stream", true}}));

  Upload upload(proxy.port(), signer, "127.0.0.2");
  RawConnection older(proxy.port(), "127.0.0.3");
  ASSERT_EQ(answered(older, request), 200u);
  RawConnection newer(proxy.port(), "127.0.0.4");
  ASSERT_EQ(answered(newer, request), 200u);
  // Opened last, but without a head it goes before the idle ones.
  RawConnection waiting(proxy.port(), "127.0.0.5");

  RawConnection first(proxy.port(), "127.0.0.6");
  EXPECT_TRUE(waiting.closedWithin(10s));
  EXPECT_EQ(answered(first, request), 200u);
  // Now the table holds work and idle kept-alive connections: the one idle
  // the longest gives way.
  RawConnection second(proxy.port(), "127.0.0.7");
  EXPECT_TRUE(older.closedWithin(10s));
  EXPECT_EQ(answered(second, request), 200u);
  RawConnection third(proxy.port(), "127.0.0.8");
  EXPECT_TRUE(newer.closedWithin(10s));

  // With every place at work, a newcomer is refused and no one evicted.
  for (auto *c : {&first, &second, &third}) ASSERT_TRUE(c->send(stream));
  ASSERT_TRUE(eventually([&] { return b->upstream.count("/anthropic") == 3; }));
  RawConnection refused(proxy.port(), "127.0.0.9");
  EXPECT_EQ(refused.read(10s).status, 503u);
  EXPECT_EQ(upload.finish().status, 200u);
  release->fire();
  for (auto *c : {&first, &second, &third}) EXPECT_EQ(c->read(10s).status, 200u);
}

TEST(ConnectionTable, AnIpv6ClientCountsByItsSlash64) {
  if (!inPrivateNetwork()) {
    const auto run = runInPrivateNetwork("ConnectionTable.AnIpv6ClientCountsByItsSlash64");
    if (!run.started) ORVEL_SKIP_WITHOUT_COMPONENT() << run.output;
    EXPECT_TRUE(run.passed) << run.output;
    return;
  }
  ASSERT_EQ(configurePrivateNetwork({"fd00:64::1", "fd00:64::a", "fd00:64::b", "fd00:64::c", "fd00:65::1"}), "");
  auto b = backends();
  ProxyProcess proxy(b, {{"BIND_ADDRESS", "fd00:64::1"}, {"MAX_CONNECTIONS_PER_ADDRESS", "2"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  RawConnection a(proxy.port(), "fd00:64::a", "fd00:64::1");
  RawConnection bb(proxy.port(), "fd00:64::b", "fd00:64::1");
  ASSERT_EQ(answered(a, kHealth), 200u);
  ASSERT_EQ(answered(bb, kHealth), 200u);
  // A third address of the same /64 is the same client.
  RawConnection c(proxy.port(), "fd00:64::c", "fd00:64::1");
  EXPECT_EQ(c.read(10s).status, 503u);
  // Another /64 is another.
  RawConnection other(proxy.port(), "fd00:65::1", "fd00:64::1");
  EXPECT_EQ(answered(other, kHealth), 200u);
}

TEST(ConnectionTable, OutOfDescriptorsNewcomersAreRefusedAtOnceEveryTime) {
  auto b = backends();
  ProxyProcess proxy(b, {{"PROXY_THREADS", "1"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  const std::string fds = "/proc/" + std::to_string(proxy.pid()) + "/fd";
  auto descriptors = [&] {
    std::error_code ec;
    return std::distance(std::filesystem::directory_iterator(fds, ec), std::filesystem::directory_iterator());
  };
  // Once a request has been answered every descriptor of the proxy's own
  // is open; then room for a few connections more.
  RawConnection first(proxy.port());
  ASSERT_EQ(answered(first, kHealth), 200u);
  // A client that leaves before it says anything, seen once while
  // descriptors are plentiful: a sanitizer's first look at a type needs
  // descriptors of its own, which it would not find below.
  const auto before = descriptors();
  {
    RawConnection leaving(proxy.port());
    ASSERT_TRUE(eventually([&] { return descriptors() > before; }));
    leaving.close();
  }
  ASSERT_TRUE(eventually([&] { return descriptors() <= before; }));
  const auto inUse = descriptors();
  rlimit limit{};
  ASSERT_EQ(prlimit(proxy.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = static_cast<rlim_t>(inUse + 4);
  ASSERT_EQ(prlimit(proxy.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  auto refusals = [&] {
    std::size_t n = 0;
    for (auto at = proxy.output().find("\"no descriptors\""); at != std::string::npos;
         at = proxy.output().find("\"no descriptors\"", at + 1))
      ++n;
    return n;
  };

  // Kept-alive connections until one is refused; each is answered one way
  // or the other, none left waiting in the queue.
  for (std::size_t round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<RawConnection>> held;
    unsigned last = 0;
    while (held.size() < 20) {
      auto c = std::make_unique<RawConnection>(proxy.port());
      last = answered(*c, kHealth);
      if (last != 200u) break;
      held.push_back(std::move(c));
    }
    EXPECT_EQ(last, 503u) << "round " << round << " after " << held.size();
    EXPECT_TRUE(eventually([&] { return refusals() == round + 1; })) << proxy.output();
    held.clear();
    ASSERT_TRUE(eventually([&] { return descriptors() <= inUse; })) << descriptors() << " " << inUse;
  }
  EXPECT_TRUE(proxy.running());
}
