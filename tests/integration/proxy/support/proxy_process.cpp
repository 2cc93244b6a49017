#include "proxy_process.h"

#include <signal.h>

#include <cstdlib>
#include <sstream>

namespace orvel::proxy::test {

namespace {

Env withExtra(Backends &backends, const Env &extraEnv) {
  Env env = proxyEnvironment(backends);
  for (const auto &[name, value] : extraEnv) env[name] = value;
  return env;
}

// ORVEL_PROXY_UNDER_TEST runs another build of the proxy (an older one, to
// see a test fail there).
std::string executableUnderTest() {
  const char *other = std::getenv("ORVEL_PROXY_UNDER_TEST");
  return other && *other ? other : ORVEL_PROXY_EXECUTABLE;
}

} // namespace

// Not SIGTERM when destroyed: that drains, for as long as a test left a
// request hanging.
ProxyProcess::ProxyProcess(std::shared_ptr<Backends> backends, const Env &extraEnv)
    : _backends(std::move(backends)), _process(executableUnderTest(), {}, withExtra(*_backends, extraEnv), SIGKILL) {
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

ProxyProcess::~ProxyProcess() = default;

} // namespace orvel::proxy::test
