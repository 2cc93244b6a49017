/*
 * Scans /proc/net/tcp for sockets in a given state whose local or remote end is on a port and
 * collects their inodes, then looks through one process's /proc/<pid>/fd links for any of them.
 * The inode set from tcpSocketInodes is what holdsSocket matches against.
 */
#include "loopback_sockets.h"

#include "child_process.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace orvel::test {

std::set<std::string> tcpSocketInodes(const std::string &state, TcpEnd end, unsigned short port) {
  char hexPort[8];
  // /proc/net/tcp ends each address with a colon and four upper-case hex port digits; port 6379
  // gives ":18EB", compared with the address's last five characters.
  std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
  std::set<std::string> inodes;
  std::istringstream tcp(fileText("/proc/net/tcp"));
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream words(line);
    std::string slot, local, remote, lineState, queues, timer, retransmits, uid, timeout, inode;
    // The header line is read into these fields too, but its state word is "st", so it never
    // matches.
    words >> slot >> local >> remote >> lineState >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::string &address = end == TcpEnd::Local ? local : remote;
    if (lineState == state && address.size() > 5 && address.compare(address.size() - 5, 5, hexPort) == 0) inodes.insert(inode);
  }
  return inodes;
}

bool holdsSocket(pid_t pid, const std::set<std::string> &inodes) {
  std::error_code ec;
  // A folder that cannot be read sets ec and yields no entries, so the answer is false.
  for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
    // A link reads "socket:[N]"; substr(8, size - 9) drops the eight-character prefix and the
    // closing bracket, leaving N.
    if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

} // namespace orvel::test
