// The real orvel-proxy executable in front of the fakes of `Backends`, its
// output in a file. Requests are made and signed by a ProxyHarness sharing
// the backends, and sent here with sendTo(port(), ...).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "proxy_harness.h"

namespace orvel::proxy::test {

class ProxyProcess {
public:
  ProxyProcess(std::shared_ptr<Backends> backends, const Env &extraEnv = {});
  ~ProxyProcess();
  ProxyProcess(const ProxyProcess &) = delete;
  ProxyProcess &operator=(const ProxyProcess &) = delete;

  // 0 when it did not come up.
  unsigned short port() const { return _port; }
  // False once the process has ended (by itself or by a fault).
  bool running() { return _process.running(); }
  std::string output() const { return _process.output(); }
  pid_t pid() const { return _process.pid(); }
  void signal(int number) { _process.signal(number); }

private:
  std::shared_ptr<Backends> _backends;
  orvel::test::ChildProcess _process;
  unsigned short _port = 0;
};

} // namespace orvel::proxy::test
