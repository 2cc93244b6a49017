// A network of a test's own, so that it can connect from many addresses of
// one /64 without touching the host's: the test runs again under
// `unshare --net --map-root-user` (a new network namespace, in a user
// namespace where it may configure it), where the loopback interface comes
// up with the addresses it asks for. Processes it starts there share it.
#pragma once

#include <string>
#include <vector>

namespace orvel::proxy::test {

// Whether this process is that second run.
bool inPrivateNetwork();

struct PrivateRun {
  bool started = false; // false: no namespace to be had (`output` says why)
  bool passed = false;
  std::string output;
};
// Runs the test named `filter` of this executable again in a private network.
PrivateRun runInPrivateNetwork(const std::string &filter);

// In the second run: loopback up with these IPv6 addresses. Empty when
// done, else why not.
std::string configurePrivateNetwork(const std::vector<std::string> &ipv6Addresses);

} // namespace orvel::proxy::test
