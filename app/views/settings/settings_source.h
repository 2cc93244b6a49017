#pragma once
// What the settings page needs of the application state: the settings when
// the page opens, and where each whole changed record goes. The page keeps
// its own working copy after it opens. The application state implements it;
// tests fake it.
#include "models/user_settings.h"

#include <QCoro/QCoroTask>

namespace orvel {

class SettingsSource {
public:
  virtual ~SettingsSource() = default;

  virtual UserSettings settings() const = 0;
  // Never fails towards the page: storage failures are the state's to show.
  virtual QCoro::Task<void> updateSettings(UserSettings settings) = 0;
};

} // namespace orvel
