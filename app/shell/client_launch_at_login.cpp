/*
 * Forwards launch-at-login queries and changes to the host channel client. Each coroutine keeps
 * its own copy of the shared pointer, so the client stays alive across the await.
 */
#include "shell/client_launch_at_login.h"

namespace orvel {

ClientLaunchAtLogin::ClientLaunchAtLogin(std::shared_ptr<LaunchAtLoginClient> client) : _client(std::move(client)) {}

QCoro::Task<bool> ClientLaunchAtLogin::isEnabled() {
  const std::shared_ptr<LaunchAtLoginClient> client = _client;
  // The enabled flag is the client's answer, passed through as it is.
  co_return co_await client->isEnabled();
}

QCoro::Task<void> ClientLaunchAtLogin::enable() {
  const std::shared_ptr<LaunchAtLoginClient> client = _client;
  co_await client->enable();
}

QCoro::Task<void> ClientLaunchAtLogin::disable() {
  const std::shared_ptr<LaunchAtLoginClient> client = _client;
  co_await client->disable();
}

} // namespace orvel
