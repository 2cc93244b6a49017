#pragma once
// Which process holds which IPv4 TCP socket, read from /proc as `ss -p`
// would: how a test finds the process listening on a port, or the one
// with a connection open to it.
#include <sys/types.h>

#include <set>
#include <string>

namespace orvel::test {

enum class TcpEnd { Local, Remote };

// The inodes of the sockets in `state` (as /proc/net/tcp writes it: "0A"
// listening, "01" established) whose `end` is on `port`.
std::set<std::string> tcpSocketInodes(const std::string &state, TcpEnd end, unsigned short port);
// Whether the process has one of the sockets open.
bool holdsSocket(pid_t pid, const std::set<std::string> &inodes);

} // namespace orvel::test
