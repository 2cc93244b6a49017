// proxy/run-local starts the local backend whatever ports are taken: the
// proxy binds a free port itself and the script reads it from its log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/required_component.h"

namespace {

// Child processes that listen on 127.0.0.1 on every free port of a range,
// as other programs on a busy machine do, until destroyed. Children, since
// one process may not hold that many descriptors.
class PortSquatters {
public:
  PortSquatters(int first, int last, int perChild) {
    for (int from = first; from <= last; from += perChild) {
      int ready[2], release[2];
      if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
      pid_t pid = fork();
      if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        for (int port = from; port < std::min(last + 1, from + perChild); ++port) {
          int s = socket(AF_INET, SOCK_STREAM, 0);
          if (s < 0) break;
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(static_cast<uint16_t>(port));
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0) close(s);
        }
        char c = 1;
        [[maybe_unused]] auto w = write(ready[1], &c, 1);
        [[maybe_unused]] auto r = read(release[0], &c, 1); // returns when the parent closes it
        _exit(0);
      }
      close(ready[1]);
      close(release[0]);
      char c;
      [[maybe_unused]] auto r = read(ready[0], &c, 1);
      close(ready[0]);
      _children.push_back({pid, release[1]});
    }
  }
  ~PortSquatters() {
    // All first: a later child holds the ends of the earlier ones.
    for (auto [pid, release] : _children) close(release);
    for (auto [pid, release] : _children) waitpid(pid, nullptr, 0);
  }

private:
  std::vector<std::pair<pid_t, int>> _children;
};

} // namespace

TEST(RunLocal, StartsTheProxyOnAFreePortWhenOthersAreTaken) {
  if (!std::getenv("FIREBASE_AUTH_EMULATOR_HOST"))
    ORVEL_SKIP_WITHOUT_COMPONENT() << "FIREBASE_AUTH_EMULATOR_HOST is not set (run under tests/support/with-auth-emulator.sh)";
  const std::string build = std::filesystem::path(ORVEL_PROXY_EXECUTABLE).parent_path();
  // The command given to run-local reaches the proxy through the address it
  // is handed.
  const std::string command =
      std::string(ORVEL_RUN_LOCAL) + " " + build +
      " bash -c 'u=${ORVEL_PROXY_BASE_URL#http://}; exec 3<>/dev/tcp/${u%:*}/${u##*:} && echo reached' 2>&1";
  // Every port a fixed range would pick from, for a few seconds.
  PortSquatters squatters(20000, 39999, 10000);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, out)) text.append(buf, n);
    const int status = pclose(out);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("reached"), std::string::npos) << text;
  }
}
