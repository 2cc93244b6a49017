/*
 * Starts a child with posix_spawn, sending its stdout and stderr to one temporary file made by
 * mkstemp, with an environment that is exactly the given map plus the sanitizer settings and PATH
 * of this process. running() reaps the child with a non-blocking waitpid and sets the pid to -1
 * once it has ended, so signal() and the destructor skip a child already reaped. The destructor
 * sends the chosen stop signal, waits for the end and deletes the output file.
 */
#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvel::test {

ChildProcess::ChildProcess(std::string executable, std::vector<std::string> arguments, ProcessEnvironment environment,
                           int stopSignal)
    : _stopSignal(stopSignal) {
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH"})
    if (const char *value = std::getenv(name); value && *value) environment[name] = value;
  std::vector<std::string> entries;
  for (const auto &[name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char *> envp;
  // These pointers point into entries, executable and arguments, so none of them may be resized
  // before posix_spawn has run.
  for (auto &e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char *> argv{executable.data()};
  for (auto &a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  char path[] = "/tmp/orvel-child-process-XXXXXX";
  const int fd = mkstemp(path);
  // Without a temporary file nothing is spawned: _pid stays -1 and output() returns an empty
  // string.
  if (fd < 0) return;
  _outputPath = path;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  if (posix_spawn(&_pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) _pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own duplicates on stdout and stderr, so the parent closes its descriptor at
  // once; output() reopens the file by path.
  close(fd);
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill(_pid, _stopSignal);
    waitpid(_pid, nullptr, 0);
  }
  if (!_outputPath.empty()) std::remove(_outputPath.c_str());
}

bool ChildProcess::running() {
  if (_pid <= 0) return false;
  // WNOHANG returns 0 while the child still runs; once it returns the pid, the child has been
  // reaped and pid() becomes -1.
  if (waitpid(_pid, nullptr, WNOHANG) == _pid) _pid = -1;
  return _pid > 0;
}

void ChildProcess::signal(int number) {
  if (running()) kill(_pid, number);
}

std::string ChildProcess::output() const { return _outputPath.empty() ? std::string() : fileText(_outputPath); }

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    // Example: with the 30 s default the condition is tested about every 5 ms, and one final check
    // after the deadline is the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string toolPath(const char *name) {
  for (const char *dir : {"/usr/local/bin/", "/usr/local/sbin/", "/usr/bin/", "/usr/sbin/"})
    if (std::string path = std::string(dir) + name; access(path.c_str(), X_OK) == 0) return path;
  return {};
}

} // namespace orvel::test
