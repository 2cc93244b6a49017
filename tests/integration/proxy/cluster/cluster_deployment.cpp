/*
 * Runs the cluster script as a child process and reads back what it started. The child's
 * environment comes from proxyEnvironment minus the port, bind address and two secrets, with extra
 * laid on top and PATH and sanitizer options inherited. The script's stdout and stderr go to a
 * temporary file; the constructor polls it until a store line appears, then parses the balancer
 * port, each instance's pid and log, and the store port. storePid finds whoever listens on that
 * port through /proc, and killStore and restartStore depend on it. The destructor stops the script
 * and any store restarted here, then removes the output file.
 */
#include "cluster_deployment.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char **environ;

namespace orvel::proxy::test {

// Looks only in these four directories, not along PATH.
bool installed(const char *tool) {
  for (const char *dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"})
    if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// A file that cannot be opened gives an empty string.
std::string readAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts lines that contain both the request message and this exact path, matched as substrings,
// so field order does not matter.
std::size_t requestsLogged(const ClusterInstance &instance, const std::string &path) {
  std::size_t n = 0;
  std::istringstream lines(readAll(instance.log));
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"message\":\"request\"") != std::string::npos && line.find("\"path\":\"" + path + "\"") != std::string::npos)
      ++n;
  return n;
}

ClusterDeployment::ClusterDeployment(Backends &backends, const Env &extra) {
  Env env = proxyEnvironment(backends);
  env.erase("PORT");
  env.erase("BIND_ADDRESS");
  env.erase("FAL_REQUEST_SECRET");
  env.erase("ACCOUNT_CODE_SECRET");
  // Values in extra override anything proxyEnvironment set.
  for (const auto &[name, value] : extra) env[name] = value;
  for (const char *name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char *value = std::getenv(name)) env[name] = value;
  std::vector<std::string> entries;
  for (const auto &[name, value] : env) entries.push_back(name + "=" + value);
  // envp points into entries, which must stay alive until posix_spawn returns.
  std::vector<char *> envp;
  for (auto &e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  char path[] = "/tmp/orvel-cluster-test-XXXXXX";
  int fd = mkstemp(path);
  _outputPath = path;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdout and stderr share one file, so output() shows both in the order they were written.
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  std::string script = ORVEL_RUN_CLUSTER;
  std::string build = std::filesystem::path(ORVEL_PROXY_EXECUTABLE).parent_path();
  std::string count = "3";
  char *argv[] = {script.data(), build.data(), count.data(), nullptr};
  // On failure _pid is -1 and the constructor returns with port() still 0, which the tests assert
  // against.
  if (posix_spawn(&_pid, script.c_str(), &actions, nullptr, argv, envp.data()) != 0) _pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (_pid < 0) return;
  // Waits for a line starting with "store " or for the script to exit, then parses the output
  // once.
  eventually([&] { return output().find("\nstore ") != std::string::npos || !running(); });
  std::istringstream lines(output());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, pidWord, portWord, logWord, url;
    words >> first;
    if (first == "balancer") {
      words >> url;
      // The port is the text after the last ':', so a URL ending in :8080 gives 8080.
      _port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
    } else if (first == "instance") {
      ClusterInstance instance;
      int index = 0, port = 0;
      // Expects an index, a word, the pid, a word, the port and a word before the log path; the
      // index and port are read and dropped.
      words >> index >> pidWord >> instance.pid >> portWord >> port >> logWord >> instance.log;
      _instances.push_back(instance);
    } else if (first == "store") {
      words >> url; // redis://127.0.0.1:PORT/0
      const auto colon = url.rfind(':');
      _storePort = static_cast<unsigned short>(std::stoi(url.substr(colon + 1, url.rfind('/') - colon - 1)));
    }
  }
}

// The restarted store is this object's own child, not the script's, so it is killed and reaped
// separately.
ClusterDeployment::~ClusterDeployment() {
  if (running()) {
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
  }
  if (_restartedStore > 0) {
    kill(_restartedStore, SIGKILL);
    waitpid(_restartedStore, nullptr, 0);
  }
  std::remove(_outputPath.c_str());
}

bool ClusterDeployment::running() {
  if (_pid <= 0) return false;
  // Reaps the script without blocking. Once it has exited, _pid becomes -1, so later calls and the
  // destructor skip it.
  if (waitpid(_pid, nullptr, WNOHANG) == _pid) _pid = -1;
  return _pid > 0;
}

// The process listening on the store's port, found through its socket.
pid_t ClusterDeployment::storePid() const {
  char hexPort[8];
  // /proc/net/tcp writes local ports as four upper-case hex digits after ':', so port 6379 is
  // matched as ":18EB". State 0A marks a listening socket.
  std::snprintf(hexPort, sizeof hexPort, ":%04X", _storePort);
  std::set<std::string> listening; // socket inodes
  std::istringstream tcp(readAll("/proc/net/tcp"));
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hexPort) listening.insert(inode);
  }
  std::error_code ec;
  // Scans numeric /proc entries and their fd links; the error_code overloads skip unreadable fd
  // lists instead of throwing.
  for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdError;
    for (const auto &fd : std::filesystem::directory_iterator(entry.path() / "fd", fdError)) {
      auto target = std::filesystem::read_symlink(fd.path(), fdError).string();
      // A socket link reads socket:[INODE], and the inode is the text between the brackets. The
      // first process holding a listening inode wins.
      if (target.rfind("socket:[", 0) == 0 && listening.count(target.substr(8, target.size() - 9)))
        return static_cast<pid_t>(std::stoi(name));
    }
  }
  return -1;
}

void ClusterDeployment::killStore() {
  // A store restarted here is killed and reaped directly by its known pid.
  if (_restartedStore > 0) {
    kill(_restartedStore, SIGKILL);
    waitpid(_restartedStore, nullptr, 0);
    _restartedStore = -1;
    return;
  }
  const pid_t pid = storePid();
  // The script's own store is found by port, since its pid is not kept.
  if (pid > 0) kill(pid, SIGKILL);
  // Gone once nothing listens on its port.
  eventually([&] { return storePid() < 0; });
}

bool ClusterDeployment::restartStore() {
  // Returns false when no instance or store port was parsed.
  if (_instances.empty() || _storePort == 0) return false;
  const auto work = std::filesystem::path(_instances.front().log).parent_path();
  // The password file sits beside the first instance's log. Trailing line breaks are stripped so
  // --requirepass gets only the password.
  std::string password = readAll(work / "store-password");
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  // --save "" and --appendonly no keep the new server from persisting anything.
  std::vector<std::string> args = {"redis-server",
                                   "--bind",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(_storePort),
                                   "--dir",
                                   work.string(),
                                   "--save",
                                   "",
                                   "--appendonly",
                                   "no",
                                   "--logfile",
                                   (work / "redis-again.log").string(),
                                   "--requirepass",
                                   password};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&_restartedStore, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) {
    _restartedStore = -1;
    return false;
  }
  // Returns true once the process listening on the port is the one just spawned.
  return eventually([&] { return storePid() == _restartedStore; });
}

} // namespace orvel::proxy::test
