/*
 * Adapts a shared LaunchAtLoginClient to the settings page's control; its three calls are
 * coroutines.
 */
#pragma once
// LaunchAtLoginControl over the host's "launch_at_startup" channel.
#include "platform/host_channels/launch_at_login_client.h"
#include "views/settings/launch_at_login_control.h"

#include <memory>

namespace orvel {

class ClientLaunchAtLogin final : public LaunchAtLoginControl {
public:
  explicit ClientLaunchAtLogin(std::shared_ptr<LaunchAtLoginClient> client);

  QCoro::Task<bool> isEnabled() override;
  QCoro::Task<void> enable() override;
  QCoro::Task<void> disable() override;

private:
  // Must not be null, because each call dereferences it without a check.
  std::shared_ptr<LaunchAtLoginClient> _client;
};

} // namespace orvel
