// A signing key for the benchmark: the key set the fake upstream publishes
// and ID tokens signed with it.
#pragma once

#include <string>
#include <vector>

namespace orvel::proxy::bench {

struct BenchCredentials {
  std::string keySetJson;          // X.509 certificate map, as Google publishes it
  std::vector<std::string> tokens; // one ID token per simulated user
};

BenchCredentials makeCredentials(const std::string &projectId, int users);

} // namespace orvel::proxy::bench
