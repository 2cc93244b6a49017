#include "shell/app_state_settings_source.h"

#include "providers/app_state.h"

namespace orvel {

UserSettings AppStateSettingsSource::settings() const { return _state.settings(); }

QCoro::Task<void> AppStateSettingsSource::updateSettings(UserSettings settings) {
  co_await _state.updateSettings(std::move(settings));
}

} // namespace orvel
