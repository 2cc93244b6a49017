#pragma once
// The application state as the settings page sees it: the settings when the
// page opens and each whole changed record.
#include "views/settings/settings_source.h"

namespace orvel {

class AppState;

class AppStateSettingsSource final : public SettingsSource {
public:
  explicit AppStateSettingsSource(AppState &state) : _state(state) {}
  UserSettings settings() const override;
  QCoro::Task<void> updateSettings(UserSettings settings) override;

private:
  AppState &_state;
};

} // namespace orvel
