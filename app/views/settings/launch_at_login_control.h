#pragma once
// Launch at login as the settings page uses it. enable() and disable() read
// the state first and change it only when it differs; every failure throws.
// The app hands in the host channel's client (ClientLaunchAtLogin).
#include <QCoro/QCoroTask>

namespace orvel {

class LaunchAtLoginControl {
public:
  virtual ~LaunchAtLoginControl() = default;

  virtual QCoro::Task<bool> isEnabled() = 0;
  virtual QCoro::Task<void> enable() = 0;
  virtual QCoro::Task<void> disable() = 0;
};

} // namespace orvel
