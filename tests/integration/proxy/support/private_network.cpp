#include "private_network.h"

#include <arpa/inet.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace orvel::proxy::test {

namespace {
constexpr const char *kMarker = "ORVEL_PRIVATE_NETWORK_RUN";
}

bool inPrivateNetwork() { return std::getenv(kMarker) != nullptr; }

PrivateRun runInPrivateNetwork(const std::string &filter) {
  PrivateRun run;
  // First whether a namespace can be had at all, then the test in one.
  if (std::system("unshare --net --map-root-user true >/dev/null 2>&1") != 0) {
    run.output = "no network namespace of its own (unshare --net --map-root-user failed)";
    return run;
  }
  run.started = true;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      std::string(kMarker) + "=1 unshare --net --map-root-user '" + self + "' --gtest_filter='" + filter + "' 2>&1";
  FILE *out = popen(command.c_str(), "r");
  if (!out) return run;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, out)) run.output.append(buf, n);
  const int status = pclose(out);
  run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.output.find("[  PASSED  ] 1 test") != std::string::npos;
  return run;
}

std::string configurePrivateNetwork(const std::vector<std::string> &ipv6Addresses) {
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no IPv6 socket: ") + std::strerror(errno);
  std::string failure;
  ifreq up{};
  std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &up) != 0 || (up.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &up) != 0))
    failure = std::string("loopback not up: ") + std::strerror(errno);
  const unsigned index = if_nametoindex("lo");
  for (const auto &address : ipv6Addresses) {
    if (!failure.empty()) break;
    in6_ifreq request{};
    request.ifr6_ifindex = static_cast<int>(index);
    request.ifr6_prefixlen = 128;
    if (inet_pton(AF_INET6, address.c_str(), &request.ifr6_addr) != 1 || ioctl(fd, SIOCSIFADDR, &request) != 0)
      failure = "cannot add " + address + ": " + std::strerror(errno);
  }
  close(fd);
  return failure;
}

} // namespace orvel::proxy::test
