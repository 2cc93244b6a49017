#include "private_network.h"

#include <arpa/inet.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvel::proxy::test {

std::string enterPrivateNetwork(const std::vector<std::string> &ipv6Addresses) {
  if (unshare(CLONE_NEWNET) != 0) return std::string("no network namespace of its own: ") + std::strerror(errno);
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

}  // namespace orvel::proxy::test
