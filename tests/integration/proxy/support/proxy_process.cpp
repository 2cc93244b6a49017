#include "proxy_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

extern char **environ;

namespace orvel::proxy::test {

namespace {
std::string inheritedVariable(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}
} // namespace

ProxyProcess::ProxyProcess(std::shared_ptr<Backends> backends, const Env &extraEnv) : _backends(std::move(backends)) {
  Env env = proxyEnvironment(*_backends);
  for (const auto &[name, value] : extraEnv) env[name] = value;
  // The sanitizers' settings reach the child as the suite gave them.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH"})
    if (auto value = inheritedVariable(name); !value.empty()) env[name] = value;
  std::vector<std::string> entries;
  for (const auto &[name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char *> envp;
  for (auto &e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  char path[] = "/tmp/orvel-proxy-process-XXXXXX";
  int fd = mkstemp(path);
  _outputPath = path;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  // ORVEL_PROXY_UNDER_TEST runs another build of the proxy (an older one,
  // to see a test fail there).
  std::string executable = inheritedVariable("ORVEL_PROXY_UNDER_TEST");
  if (executable.empty()) executable = ORVEL_PROXY_EXECUTABLE;
  char *argv[] = {executable.data(), nullptr};
  if (posix_spawn(&_pid, executable.c_str(), &actions, nullptr, argv, envp.data()) != 0) _pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (_pid < 0) return;

  // The first line it writes once listening names the port.
  eventually([&] {
    if (!running()) return true;
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("message", "") == "listening" && j.contains("port")) {
        _port = j["port"].get<unsigned short>();
        return true;
      }
    }
    return false;
  });
}

ProxyProcess::~ProxyProcess() {
  // Not SIGTERM: that drains, for as long as a test left a request hanging.
  if (running()) {
    kill(_pid, SIGKILL);
    waitpid(_pid, &_status, 0);
  }
  std::remove(_outputPath.c_str());
}

bool ProxyProcess::running() {
  if (_pid < 0) return false;
  if (waitpid(_pid, &_status, WNOHANG) == _pid) _pid = -1;
  return _pid >= 0;
}

void ProxyProcess::signal(int number) {
  if (running()) kill(_pid, number);
}

std::string ProxyProcess::output() const {
  std::ifstream in(_outputPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace orvel::proxy::test
