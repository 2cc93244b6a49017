// The deployment proxy/run-cluster starts (a Redis server, three instances,
// nginx in front), with the instances' peers faked on loopback: SIGTERM on
// the instance that carries a stream lets the stream finish through the
// balancer while the balancer sends every new request to the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "one_shot_event.h"
#include "proxy_harness.h"
#include "support/required_component.h"

extern char **environ;

using namespace orvel::proxy;
using namespace orvel::proxy::test;

namespace {

bool installed(const char *tool) {
  for (const char *dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"})
    if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  return false;
}

std::string readAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Instance {
  pid_t pid = 0;
  std::string log;
};

// proxy/run-cluster BUILD 3 with the fakes' addresses, until destroyed.
class Cluster {
public:
  explicit Cluster(Backends &backends) {
    Env env = proxyEnvironment(backends);
    env.erase("PORT");
    env.erase("BIND_ADDRESS");
    env.erase("FAL_REQUEST_SECRET");
    env.erase("ACCOUNT_CODE_SECRET");
    for (const char *name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char *value = std::getenv(name)) env[name] = value;
    std::vector<std::string> entries;
    for (const auto &[name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (auto &e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    char path[] = "/tmp/orvel-cluster-test-XXXXXX";
    int fd = mkstemp(path);
    _outputPath = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    std::string script = ORVEL_RUN_CLUSTER;
    std::string build = std::filesystem::path(ORVEL_PROXY_EXECUTABLE).parent_path();
    std::string count = "3";
    char *argv[] = {script.data(), build.data(), count.data(), nullptr};
    if (posix_spawn(&_pid, script.c_str(), &actions, nullptr, argv, envp.data()) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (_pid < 0) return;
    eventually([&] { return output().find("\nstore ") != std::string::npos || !running(); });
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string first, pidWord, portWord, logWord, url;
      words >> first;
      if (first == "balancer") {
        words >> url;
        _port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
      } else if (first == "instance") {
        Instance instance;
        int index = 0, port = 0;
        words >> index >> pidWord >> instance.pid >> portWord >> port >> logWord >> instance.log;
        _instances.push_back(instance);
      }
    }
  }
  ~Cluster() {
    if (running()) {
      kill(_pid, SIGTERM);
      waitpid(_pid, nullptr, 0);
    }
    std::remove(_outputPath.c_str());
  }

  bool running() {
    if (_pid <= 0) return false;
    if (waitpid(_pid, nullptr, WNOHANG) == _pid) _pid = -1;
    return _pid > 0;
  }
  std::string output() const { return readAll(_outputPath); }
  unsigned short port() const { return _port; }
  const std::vector<Instance> &instances() const { return _instances; }

private:
  std::string _outputPath;
  pid_t _pid = -1;
  unsigned short _port = 0;
  std::vector<Instance> _instances;
};

// The instance with a connection open to the upstream at `port`: the one
// relaying the stream.
std::optional<Instance> relaying(const std::vector<Instance> &instances, unsigned short port) {
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  std::set<std::string> toUpstream;  // socket inodes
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

std::size_t textRequestsLogged(const std::string &log) {
  std::size_t n = 0;
  std::istringstream lines(readAll(log));
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"message\":\"request\"") != std::string::npos && line.find("\"path\":\"/proxyText\"") != std::string::npos)
      ++n;
  return n;
}

}  // namespace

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
  Cluster cluster(*backends);
  ASSERT_NE(cluster.port(), 0) << cluster.output();
  ASSERT_EQ(cluster.instances().size(), 3u) << cluster.output();
  ProxyHarness signer(backends);

  StreamingClient stream(cluster.port(),
                         signer.textRequest("anthropic", {{"model", "claude-sonnet-4-6"}, {"stream", true}}));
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
  EXPECT_EQ(textRequestsLogged(carrier->log), 0u);

  // The stream ends whole, and then the instance.
  release->fire();
  EXPECT_EQ(stream.readAll(), "data: {\"n\":2}\n\n");
  EXPECT_TRUE(eventually([&] { return readAll(carrier->log).find("\"unfinished\":0") != std::string::npos; }))
      << readAll(carrier->log);
  EXPECT_EQ(textRequestsLogged(carrier->log), 1u);
}
