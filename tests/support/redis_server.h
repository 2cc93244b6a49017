#pragma once
// A real redis-server for one test: on a free loopback port, with a private
// folder that goes with it, saving nothing to disk. stop() and start() take
// it away and bring it back on the same port (a store that goes down and
// comes back). Without redis-server installed, available() is false: skip
// with ORVEL_SKIP_WITHOUT_COMPONENT() (support/required_component.h).
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace orvel::test {

class RedisServer {
public:
  // `password`: required of clients when not empty.
  explicit RedisServer(std::string password = {}) : _password(std::move(password)) {
    _executable = find();
    if (_executable.empty()) return;
    char folder[] = "/tmp/orvel-redis-XXXXXX";
    if (!mkdtemp(folder)) return;
    _folder = folder;
    _port = freePort();
    start();
  }
  ~RedisServer() {
    stop();
    if (!_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(_folder, ignored);
    }
  }
  RedisServer(const RedisServer &) = delete;
  RedisServer &operator=(const RedisServer &) = delete;

  bool available() const { return _pid > 0; }
  unsigned short port() const { return _port; }
  std::string url(unsigned db = 0) const { return "redis://127.0.0.1:" + std::to_string(_port) + "/" + std::to_string(db); }
  const std::string &folder() const { return _folder; }

  void stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
  }

  // Holds it still: it takes connections and answers nothing until resume().
  void pause() {
    if (_pid > 0) kill(_pid, SIGSTOP);
  }
  void resume() {
    if (_pid > 0) kill(_pid, SIGCONT);
  }

  // Starts it (again) and waits until it takes connections.
  bool start() {
    if (_pid > 0 || _executable.empty()) return _pid > 0;
    std::vector<std::string> args = {_executable,
                                     "--port",
                                     std::to_string(_port),
                                     "--bind",
                                     "127.0.0.1",
                                     "--dir",
                                     _folder,
                                     "--save",
                                     "",
                                     "--appendonly",
                                     "no",
                                     "--logfile",
                                     _folder + "/redis.log",
                                     "--daemonize",
                                     "no"};
    if (!_password.empty()) {
      args.push_back("--requirepass");
      args.push_back(_password);
    }
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&_pid, _executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      _pid = -1;
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (accepts()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
  }

private:
  static std::string find() {
    if (const char *path = std::getenv("PATH")) {
      std::string all = path;
      std::size_t from = 0;
      while (from <= all.size()) {
        auto to = all.find(':', from);
        if (to == std::string::npos) to = all.size();
        std::string candidate = all.substr(from, to - from) + "/redis-server";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
      }
    }
    return access("/usr/bin/redis-server", X_OK) == 0 ? "/usr/bin/redis-server" : "";
  }

  static unsigned short freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
  }

  // Answers PING (or asks for the password, which means it is up).
  bool accepts() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = false;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      const char ping[] = "PING\r\n";
      char answer[64] = {};
      up = write(fd, ping, sizeof ping - 1) == static_cast<ssize_t>(sizeof ping - 1) && read(fd, answer, sizeof answer) > 0 &&
           (answer[0] == '+' || answer[0] == '-');
    }
    close(fd);
    return up;
  }

  std::string _password;
  std::string _executable;
  std::string _folder;
  unsigned short _port = 0;
  pid_t _pid = -1;
};

} // namespace orvel::test
