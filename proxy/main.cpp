// orvel-proxy: verifies the caller, relays to the AI providers and to fal
// with the server's keys. Configured from the environment.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "io_pool.h"
#include "logger.h"
#include "proxy_config.h"
#include "proxy_server.h"
#include "proxy_services.h"

using namespace orvel::proxy;

namespace {
// Each relayed stream holds two descriptors; take what the system allows,
// and keep the connection limit within it, so that accepting never runs out.
void fitConnectionsToDescriptors(ProxyConfig &config, Logger &logger) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  // Key sets, account calls, logs and the listener's own.
  constexpr rlim_t kReserve = 128;
  const rlim_t fit = limit.rlim_cur > kReserve * 2 ? (limit.rlim_cur - kReserve) / 2 : 1;
  auto &max = config.connections.maxConnections;
  if (limit.rlim_cur != RLIM_INFINITY && max > fit) {
    logger.warning("MAX_CONNECTIONS lowered to what the descriptor limit allows",
                   {{"configured", max}, {"descriptors", limit.rlim_cur}, {"maxConnections", fit}});
    max = static_cast<unsigned>(fit);
  }
}

nlohmann::ordered_json configuredProviders(const ProxyConfig &c) {
  auto list = nlohmann::ordered_json::array();
  if (!c.anthropic.key.empty()) list.push_back("anthropic");
  if (!c.openai.key.empty()) list.push_back("openai");
  if (!c.gemini.key.empty()) list.push_back("gemini");
  if (!c.perplexity.key.empty()) list.push_back("perplexity");
  if (!c.fal.key.empty()) list.push_back("fal");
  return list;
}
} // namespace

int main() {
  Logger logger;
  ProxyConfig config;
  try {
    config = ProxyConfig::fromProcessEnvironment();
  } catch (const ConfigError &e) {
    logger.error("invalid configuration", {{"reason", e.what()}});
    return 2;
  }
  fitConnectionsToDescriptors(config, logger);
  // Large blocks (request bodies) straight from and back to the system, so
  // that memory returns after a burst of uploads.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  const unsigned threads = config.threads ? config.threads : std::max(1u, std::thread::hardware_concurrency());

  IoPool pool(threads);
  ProxyServices services(config, logger, Clock::system());
  ProxyServer server(pool, services);
  unsigned short port = 0;
  try {
    port = server.start(config.bindAddress, config.port);
  } catch (const std::exception &e) {
    logger.error("cannot listen", {{"address", config.bindAddress}, {"port", config.port}, {"reason", e.what()}});
    return 1;
  }
  if (config.requestSecretGenerated)
    logger.warning("FAL_REQUEST_SECRET is not set: fal request ids are valid on this instance only");
  if (config.accountCodeSecretGenerated)
    logger.warning("ACCOUNT_CODE_SECRET is not set: e-mail verification codes are valid on this instance only");
  if (!services.adminCredentials.configured())
    logger.warning("SERVICE_ACCOUNT_KEY is not set: the account functions answer 503, and paid routes cannot see "
                   "that an account was deleted or disabled until its token expires");
  logger.info("listening", {{"address", config.bindAddress},
                            {"port", port},
                            {"threads", threads},
                            {"maxConnections", config.connections.maxConnections},
                            {"authEmulator", config.authEmulatorHost.has_value()},
                            {"appCheck", config.appCheckRequired ? "required" : "optional"},
                            {"codeMail", services.mailer ? "on" : "off"},
                            {"sharedStore", services.sharedStore ? "on" : "off"},
                            {"providers", configuredProviders(config)}});

  // SIGTERM (or SIGINT) drains: the balancer's probe sees the instance
  // go, requests in flight end within the drain time, then the process
  // ends. A second signal ends it at once.
  net::signal_set signals(pool.listener(), SIGINT, SIGTERM);
  auto stop = [&logger](const char *message, const nlohmann::ordered_json &fields) {
    logger.info(message, fields);
    // A worker busy with one request does not hold up the exit.
    std::fflush(stdout);
    std::_Exit(0);
  };
  signals.async_wait([&](beast::error_code ec, int signal) {
    if (ec) return;
    const auto limit = config.connections.drainTimeout;
    logger.info("draining", {{"signal", signal}, {"drainTimeoutSeconds", limit.count()}});
    server.drain(limit, [&stop](std::size_t unfinished) { stop("stopped", {{"unfinished", unfinished}}); });
    signals.async_wait([&](beast::error_code again, int second) {
      if (!again) stop("stopped at once", {{"signal", second}});
    });
  });
  pool.run();
  return 0;
}
