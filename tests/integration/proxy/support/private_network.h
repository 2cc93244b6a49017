// A network of the calling thread's own (a new network namespace) with the
// loopback interface up and the given IPv6 addresses on it, so that a test
// can connect from many addresses of one /64 without touching the host's.
// Processes the thread starts afterwards share it. Needs CAP_SYS_ADMIN.
#pragma once

#include <string>
#include <vector>

namespace orvel::proxy::test {

// Empty when entered, else why not.
std::string enterPrivateNetwork(const std::vector<std::string> &ipv6Addresses);

}  // namespace orvel::proxy::test
