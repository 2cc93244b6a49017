#pragma once
// The model records (with their stored per-model options), the selected
// model and the AI service built for it. A service that a running send
// still uses is kept for it: the send disposes it when it ends.
//
// A stored selection that fails to read is unknown, not "none": the first
// model serves meanwhile, the read is tried again on the retry schedule, and
// the stored model is selected when it reads, unless one was chosen since.
#include "models/ai_service.h"
#include "providers/app_state_dependencies.h"
#include "providers/retry_schedule.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class ApiServiceBase;

class ModelSelection : public QObject {
  Q_OBJECT

public:
  // True while a running send uses the service.
  using InUse = std::function<bool(const std::shared_ptr<ApiServiceBase> &)>;

  // The timers (which outlive it) pace the retries of a failed read; none:
  // the installed ones.
  explicit ModelSelection(ServiceFactory createService, Timers *timers = nullptr, QObject *parent = nullptr);

  void setInUse(InUse inUse) { _inUse = std::move(inUse); }

  // Builds the records with their stored options and selects the stored
  // model (the first when none is stored or it is unknown).
  QCoro::Task<void> load();
  // Selects the model, builds its service and stores its name.
  void select(std::shared_ptr<AIService> model);
  // Changes the record of the service's type in place and stores its
  // options; false when no record has that type.
  QCoro::Task<bool> update(AIService service);
  // No model selected, no service; a read still to be retried is dropped.
  void clear();
  void dispose();

  const QList<std::shared_ptr<AIService>> &records() const { return _records; }
  // The first record of the type, or none.
  std::shared_ptr<AIService> recordOf(AIServiceType type) const;
  // The first record of the type, else the first record (none when there are none).
  std::shared_ptr<AIService> recordOrFirst(AIServiceType type) const;
  const std::shared_ptr<AIService> &current() const { return _current; }
  const std::shared_ptr<ApiServiceBase> &currentApi() const { return _currentApi; }

signals:
  // A media download of the selected service moved on.
  void downloadProgress(double fraction);
  // The stored selection read late and is selected now.
  void selectionRestored();

private:
  QCoro::Task<void> _readSelection();
  std::shared_ptr<ApiServiceBase> _build(const std::shared_ptr<AIService> &model) const;
  void _replaceApi(std::shared_ptr<ApiServiceBase> service);
  QCoro::Task<void> _saveOptions(AIServiceType type, std::optional<int> duration, std::optional<QString> resolution,
                                 std::optional<QString> aspectRatio, std::optional<bool> videoAudio,
                                 std::optional<double> kontextGuidanceScale);

  ServiceFactory _createService;
  InUse _inUse;
  QList<std::shared_ptr<AIService>> _records;
  std::shared_ptr<AIService> _current;
  std::shared_ptr<ApiServiceBase> _currentApi;
  RetrySchedule _selectionRetry;
  // Counts selections, so a late read never undoes a choice made after it.
  quint64 _selections = 0;
};

} // namespace orvel
