#pragma once
// A child process of a test with its output (stdout and stderr) in a file of
// its own, so a test can read what it said at any time. The sanitizers'
// settings and PATH reach it as the suite gave them; nothing else of this
// process's environment is inherited. What stays of it is ended with the
// signal the owner chose when it is destroyed.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvel::test {

using ProcessEnvironment = std::map<std::string, std::string>;

class ChildProcess {
public:
  // `arguments` after the executable's own name. `stopSignal`: what the
  // destructor sends (SIGKILL to cut, SIGTERM to let it stop its own
  // children), then it waits for the end.
  ChildProcess(std::string executable, std::vector<std::string> arguments, ProcessEnvironment environment, int stopSignal);
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // False once it has ended (or never started).
  bool running();
  pid_t pid() const { return _pid; }
  void signal(int number);
  // Everything it has written so far.
  std::string output() const;

private:
  std::string _outputPath;
  pid_t _pid = -1;
  int _stopSignal;
};

// Polls `condition` (real time) until it holds or `limit` passes; its last
// answer.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A file's whole text ("" when it cannot be read).
std::string fileText(const std::string &path);

// Where a system tool is installed (the folders Debian puts them in), ""
// when it is not.
std::string toolPath(const char *name);

} // namespace orvel::test
