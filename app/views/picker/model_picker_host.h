#pragma once
// What the model picker needs from the application state. The picker reads
// the state's own model records and edits their options in place, then hands
// a changed record back through updateService; it changes the state through
// setCurrentService, updateService and updateSettings only. The host
// outlives every picker it is given to.
#include "models/ai_service.h"
#include "models/user_settings.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

class QObject;

namespace orvel {

class ModelPickerHost {
public:
  virtual ~ModelPickerHost() = default;

  // The configured model records in picker order: the host's own objects,
  // not copies.
  virtual QList<std::shared_ptr<AIService>> services() const = 0;
  virtual std::shared_ptr<AIService> currentService() const = 0;
  virtual UserSettings settings() const = 0;

  // Selects the model for new messages (runs at once).
  virtual void setCurrentService(std::shared_ptr<AIService> service) = 0;
  // Stores the record's options and notifies; completes when stored.
  virtual QCoro::Task<void> updateService(std::shared_ptr<AIService> service) = 0;
  virtual QCoro::Task<void> updateSettings(UserSettings settings) = 0;

  // The object whose changed() signal says that the state above changed.
  virtual QObject *changeNotifier() = 0;
};

} // namespace orvel
