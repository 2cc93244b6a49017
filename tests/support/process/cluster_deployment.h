#pragma once
// proxy/run-cluster with this build's orvel-proxy and three instances, until
// destroyed: a Redis server, the instances sharing it, nginx in front. The
// instances' peers (providers, key sets, the Auth emulator...) are the
// caller's, given as the environment every instance starts with.
#include "child_process.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace orvel::test {

struct ClusterInstance {
  pid_t pid = 0;
  unsigned short port = 0;
  std::string log;
};

class ClusterDeployment {
public:
  // run-cluster sets what a balanced deployment needs on top of
  // `environment` (the port, the shared secrets unless given, the store).
  explicit ClusterDeployment(ProcessEnvironment environment);
  ClusterDeployment(const ClusterDeployment &) = delete;
  ClusterDeployment &operator=(const ClusterDeployment &) = delete;

  bool running() { return _script.running(); }
  // What run-cluster said: where each part listens, or why it did not start.
  std::string output() const { return _script.output(); }
  // The balancer's port, 0 when the deployment did not come up.
  unsigned short port() const { return _port; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }
  const std::vector<ClusterInstance> &instances() const { return _instances; }
  // run-cluster's output and every instance's log, for a failure's trace.
  std::string logs() const;

  // The store dies (SIGKILL), as a crashed server does.
  void killStore();
  // Brings it back, empty, on its port with its password; true once it
  // takes connections.
  bool restartStore();
  // The store's process (found by its listening port), -1 when none.
  pid_t storePid() const;

private:
  // Declared before the script, so a store started again outlives the
  // instances' drain.
  std::unique_ptr<ChildProcess> _restartedStore;
  std::vector<ClusterInstance> _instances;
  unsigned short _port = 0;
  unsigned short _storePort = 0;
  ChildProcess _script;
};

// How many requests to `path` the instance has logged (each is logged once
// its answer is written).
std::size_t requestsLogged(const ClusterInstance &instance, const std::string &path);

} // namespace orvel::test
