#pragma once
// The application state as the settings page sees it: its settings, its
// changes, and each change the page makes put over its current record.
#include "views/settings/settings_source.h"

namespace orvel {

class AppState;

class AppStateSettingsSource final : public SettingsSource {
public:
  explicit AppStateSettingsSource(AppState &state) : _state(state) {}
  UserSettings settings() const override;
  QMetaObject::Connection onChanged(QObject *context, std::function<void()> callback) override;
  QCoro::Task<void> updateSettings(UserSettings::Changes changes) override;

private:
  AppState &_state;
};

} // namespace orvel
