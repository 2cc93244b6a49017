/*
 * Stands in for the picker's host in tests. It seeds its records from AIService::getAllServices,
 * one shared pointer each, and logs the argument of every setCurrentService, updateService and
 * updateSettings call before acting on it. Each of those three calls emits changed, and
 * changeNotifier returns the object itself, so a picker listening to the notifier hears this
 * signal.
 */
#pragma once
// An application state for picker tests: the built-in records, and a log of
// what the picker asked of it.
#include "views/picker/model_picker_host.h"

#include <QObject>

#include <stdexcept>
#include <vector>

namespace orvel::test {

class FakePickerHost : public QObject, public ModelPickerHost {
  Q_OBJECT

public:
  FakePickerHost() {
    for (const AIService &record : AIService::getAllServices()) records << std::make_shared<AIService>(record);
    // Assumes getAllServices yields at least one record; the first one becomes current.
    current = records.first();
  }

  // Returns the same pointer the host hands out, so tests can compare identity; nullptr when no
  // record has the type.
  std::shared_ptr<AIService> record(AIServiceType type) const {
    for (const auto &r : records)
      if (r->type() == type) return r;
    return nullptr;
  }

  QList<std::shared_ptr<AIService>> services() const override { return records; }
  std::shared_ptr<AIService> currentService() const override { return current; }
  UserSettings settings() const override { return userSettings; }
  void setCurrentService(std::shared_ptr<AIService> service) override {
    selected.push_back(service);
    current = std::move(service);
    emit changed();
  }
  QCoro::Task<void> updateService(std::shared_ptr<AIService> service) override {
    updated.push_back(service);
    // What was handed over at the time of the call.
    updatedJson.push_back(service->toJson());
    // Throws after both logs, so a failing update is still recorded but emits no changed.
    if (failUpdates) throw std::runtime_error("store failed");
    emit changed();
    co_return;
  }
  QCoro::Task<void> updateSettings(UserSettings settings) override {
    settingsUpdates.push_back(settings);
    userSettings = settings;
    emit changed();
    co_return;
  }
  QObject *changeNotifier() override { return this; }

  QList<std::shared_ptr<AIService>> records;
  std::shared_ptr<AIService> current;
  UserSettings userSettings;
  bool failUpdates = false;
  std::vector<std::shared_ptr<AIService>> selected;
  std::vector<std::shared_ptr<AIService>> updated;
  std::vector<Json> updatedJson;
  std::vector<UserSettings> settingsUpdates;

signals:
  void changed();
};

} // namespace orvel::test
