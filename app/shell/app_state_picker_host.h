#pragma once
// The application state as the model picker sees it: the state's own model
// records, which the picker edits in place and hands back.
#include "views/picker/model_picker_host.h"

namespace orvel {

class AppState;

class AppStatePickerHost final : public ModelPickerHost {
public:
  explicit AppStatePickerHost(AppState &state) : _state(state) {}

  QList<std::shared_ptr<AIService>> services() const override;
  std::shared_ptr<AIService> currentService() const override;
  UserSettings settings() const override;
  void setCurrentService(std::shared_ptr<AIService> service) override;
  QCoro::Task<void> updateService(std::shared_ptr<AIService> service) override;
  QCoro::Task<void> updateSettings(UserSettings settings) override;
  QObject *changeNotifier() override;

private:
  AppState &_state;
};

} // namespace orvel
