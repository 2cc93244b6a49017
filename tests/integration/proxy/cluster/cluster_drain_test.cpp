// The deployment proxy/run-cluster starts (a Redis server, three instances,
// nginx in front), with the instances' peers faked on loopback: SIGTERM on
// the instance that carries a stream lets the stream finish through the
// balancer while the balancer sends every new request to the others.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "cluster_deployment.h"
#include "one_shot_event.h"
#include "proxy_harness.h"
#include "support/required_component.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;

namespace {

// The instance with a connection open to the upstream at `port`: the one
// relaying the stream.
std::optional<ClusterInstance> relaying(const std::vector<ClusterInstance> &instances, unsigned short port) {
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  std::set<std::string> toUpstream; // socket inodes
  std::istringstream tcp(readAll("/proc/net/tcp"));
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "01" && remote.size() > 5 && remote.substr(remote.size() - 4) == hexPort) toUpstream.insert(inode);
  }
  for (const auto &instance : instances) {
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(instance.pid) + "/fd", ec)) {
      auto target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (target.rfind("socket:[", 0) == 0 && toUpstream.count(target.substr(8, target.size() - 9))) return instance;
    }
  }
  return std::nullopt;
}

} // namespace

TEST(ClusterDrain, ASignalledInstanceFinishesItsStreamWhileTheBalancerSendsNewRequestsElsewhere) {
  for (const char *tool : {"redis-server", "nginx"})
    if (!installed(tool)) ORVEL_SKIP_WITHOUT_COMPONENT() << tool << " is not installed (scripts/setup)";
  auto release = std::make_shared<OneShotEvent>();
  auto backends = std::make_shared<Backends>();
  backends->upstream.on("/anthropic", [release](FakeExchange &ex) -> Task<void> {
    co_await ex.beginStream();
    co_await ex.chunk("data: {\"n\":1}\n\n");
    co_await release->wait();
    co_await ex.chunk("data: {\"n\":2}\n\n");
    co_await ex.endStream();
  });
  backends->upstream.on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"ok":true})"); });
  ClusterDeployment cluster(*backends);
  ASSERT_NE(cluster.port(), 0) << cluster.output();
  ASSERT_EQ(cluster.instances().size(), 3u) << cluster.output();
  ProxyHarness signer(backends);

  StreamingClient stream(cluster.port(), signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"stream", true}}));
  ASSERT_EQ(stream.status(), 200u);
  EXPECT_EQ(stream.next(), "data: {\"n\":1}\n\n");
  const auto carrier = relaying(cluster.instances(), backends->upstream.port());
  ASSERT_TRUE(carrier) << cluster.output();

  kill(carrier->pid, SIGTERM);
  ASSERT_TRUE(eventually([&] { return readAll(carrier->log).find("\"message\":\"draining\"") != std::string::npos; }));
  // Every new request is answered, by the others.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(sendTo(cluster.port(), signer.rawTextRequest("openai", R"({"model":"gpt-5.4","messages":[]})")).status, 200u)
        << "request " << i;
  EXPECT_EQ(requestsLogged(*carrier, "/proxyText"), 0u);

  // The stream ends whole, and then the instance.
  release->fire();
  EXPECT_EQ(stream.readAll(), "data: {\"n\":2}\n\n");
  EXPECT_TRUE(eventually([&] { return readAll(carrier->log).find("\"unfinished\":0") != std::string::npos; }))
      << readAll(carrier->log);
  EXPECT_EQ(requestsLogged(*carrier, "/proxyText"), 1u);
}
