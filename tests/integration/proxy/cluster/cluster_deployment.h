#pragma once
// proxy/run-cluster BUILD 3 with the fakes' addresses, until destroyed: a
// Redis server, three orvel-proxy instances sharing it, nginx in front.
#include <sys/types.h>

#include <string>
#include <vector>

#include "proxy_harness.h"

namespace orvel::proxy::test {

bool installed(const char *tool);
std::string readAll(const std::string &path);

struct ClusterInstance {
  pid_t pid = 0;
  std::string log;
};

class ClusterDeployment {
public:
  // `extra`: settings every instance gets on top of the fakes' addresses.
  explicit ClusterDeployment(Backends &backends, const Env &extra = {});
  ~ClusterDeployment();
  ClusterDeployment(const ClusterDeployment &) = delete;
  ClusterDeployment &operator=(const ClusterDeployment &) = delete;

  bool running();
  std::string output() const { return readAll(_outputPath); }
  // The balancer's port.
  unsigned short port() const { return _port; }
  const std::vector<ClusterInstance> &instances() const { return _instances; }

  // The store dies (SIGKILL), as a crashed server does.
  void killStore();
  // Brings it back, empty, on its port with its password; true once it
  // takes connections.
  bool restartStore();
  // The store's process (found by its listening port), -1 when none.
  pid_t storePid() const;

private:
  std::string _outputPath;
  pid_t _pid = -1;
  unsigned short _port = 0;
  unsigned short _storePort = 0;
  pid_t _restartedStore = -1;
  std::vector<ClusterInstance> _instances;
};

// How many requests to `path` the instance has logged (each is logged once
// its answer is written).
std::size_t requestsLogged(const ClusterInstance &instance, const std::string &path);

} // namespace orvel::proxy::test
