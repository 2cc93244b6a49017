/*
 * Starts the run-cluster script with the build directory and an instance count of 3, then parses
 * the lines it prints for the balancer's port, each instance's pid, port and log file, and the
 * store's port. When the output lacks three instances or a store port, the deployment reports port
 * 0. The store is found through /proc by the socket listening on its port, so killStore can end it
 * whoever started it, and restartStore can start a redis-server on the same port with the password
 * kept in the working folder.
 */
#include "cluster_deployment.h"

#include "loopback_sockets.h"

#include <signal.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace orvel::test {

namespace {

ProcessEnvironment withoutPerInstanceSettings(ProcessEnvironment environment) {
  // run-cluster picks each instance's port on loopback.
  environment.erase("PORT");
  environment.erase("BIND_ADDRESS");
  return environment;
}

// The folder holding ORVEL_PROXY_EXECUTABLE is what run-cluster receives as the build directory.
std::string buildDirectory() { return std::filesystem::path(ORVEL_PROXY_EXECUTABLE).parent_path().string(); }

} // namespace

ClusterDeployment::ClusterDeployment(ProcessEnvironment environment)
    : _script(ORVEL_RUN_CLUSTER, {buildDirectory(), "3"}, withoutPerInstanceSettings(std::move(environment)), SIGTERM) {
  // The store's line comes last, once every part is up.
  waitFor([&] { return output().find("\nstore ") != std::string::npos || !running(); }, std::chrono::seconds(60));
  std::istringstream lines(output());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, pidWord, portWord, logWord, url;
    words >> first;
    if (first == "balancer") {
      words >> url;
      _port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
    } else if (first == "instance") {
      ClusterInstance instance;
      int index = 0;
      // Line layout: the word instance, an index, a label word, the pid, a label word, the port, a
      // label word, the log path; the label words are read and ignored.
      words >> index >> pidWord >> instance.pid >> portWord >> instance.port >> logWord >> instance.log;
      _instances.push_back(instance);
    } else if (first == "store") {
      words >> url; // redis://127.0.0.1:PORT/0
      const auto colon = url.rfind(':');
      _storePort = static_cast<unsigned short>(std::stoi(url.substr(colon + 1, url.rfind('/') - colon - 1)));
    }
  }
  // Port 0 marks a cluster that did not fully come up, including when the script ended before
  // printing the store line.
  if (_instances.size() != 3 || _storePort == 0) _port = 0;
}

std::string ClusterDeployment::logs() const {
  std::string out = "run-cluster:\n" + output();
  for (std::size_t i = 0; i < _instances.size(); ++i)
    out += "instance " + std::to_string(i + 1) + ":\n" + fileText(_instances[i].log);
  return out;
}

// The process listening on the store's port, found through its socket.
pid_t ClusterDeployment::storePid() const {
  // 0A is the LISTEN state as /proc/net/tcp writes it.
  const std::set<std::string> listening = tcpSocketInodes("0A", TcpEnd::Local, _storePort);
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Only numeric entries of /proc are processes; with the error_code an unreadable /proc ends
    // the loop instead of throwing, giving -1.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (holdsSocket(static_cast<pid_t>(std::stoi(name)), listening)) return static_cast<pid_t>(std::stoi(name));
  }
  return -1;
}

void ClusterDeployment::killStore() {
  // A store from restartStore is owned here, so dropping it lets ChildProcess's destructor send
  // SIGKILL and wait, with no search through /proc.
  if (_restartedStore) {
    _restartedStore.reset();
    return;
  }
  const pid_t pid = storePid();
  if (pid > 0) kill(pid, SIGKILL);
  // Gone once nothing listens on its port.
  waitFor([&] { return storePid() < 0; });
}

bool ClusterDeployment::restartStore() {
  const std::string redis = toolPath("redis-server");
  // Without instances, a store port or an installed redis-server there is nothing to restart, and
  // false is returned.
  if (_instances.empty() || _storePort == 0 || redis.empty()) return false;
  const auto work = std::filesystem::path(_instances.front().log).parent_path();
  // Trailing line breaks are stripped below so --requirepass receives the bare password.
  std::string password = fileText(work / "store-password");
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  _restartedStore = std::make_unique<ChildProcess>(
      redis,
      std::vector<std::string>{"--bind", "127.0.0.1", "--port", std::to_string(_storePort), "--dir", work.string(), "--save", "",
                               "--appendonly", "no", "--requirepass", password},
      ProcessEnvironment{}, SIGKILL);
  // Succeeds only when the new process is alive and is itself the one listening on the store's
  // port, within waitFor's default 30 s.
  return waitFor([&] { return _restartedStore->running() && storePid() == _restartedStore->pid(); });
}

// Counts lines of an instance's log containing both "message":"request" and "path":"<path>" as
// literal text, so the keys must appear with no spaces around the colons.
std::size_t requestsLogged(const ClusterInstance &instance, const std::string &path) {
  std::size_t n = 0;
  std::istringstream lines(fileText(instance.log));
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"message\":\"request\"") != std::string::npos && line.find("\"path\":\"" + path + "\"") != std::string::npos)
      ++n;
  return n;
}

} // namespace orvel::test
