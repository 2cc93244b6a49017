#pragma once
// The Claude models the application may use, the selected one, and the
// order in which the message queue falls back from one to the next. The
// list comes from the remote catalogue, is cached for six hours, and is
// backed by two built-in models; initialize() never leaves it empty.
#include "models/claude_model_selection.h"
#include "services/catalogue/claude_model.h"
#include "services/catalogue/remote_model_config_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

namespace orvel {

class Clock;

class Timers;

class ClaudeModelService : public QObject, public ClaudeModelSelection {
  Q_OBJECT
  Q_PROPERTY(QString selectedModelName READ selectedModelName NOTIFY changed)

public:
  // The cache's age is told by timers' clock (they outlive the service);
  // none: the installed timers.
  explicit ClaudeModelService(Timers *timers = nullptr, QObject *parent = nullptr);

  // Set by start-up before initialize().
  void setRemoteModelConfigService(RemoteModelConfigService *service) { _remoteModelConfigService = service; }
  RemoteModelConfigService *remoteModelConfigService() const { return _remoteModelConfigService; }

  // initializeFromStore(), then completeInitialization().
  QCoro::Task<void> initialize();
  // The cached list and the stored choice, else the built-in models, and a
  // selection: never empty afterwards. Start-up waits for this alone.
  QCoro::Task<void> initializeFromStore();
  // When the cache had expired: the catalogue's Claude models (once its own
  // fetch is done), cached; a selection that was no stored choice becomes
  // the new list's recommended model.
  QCoro::Task<void> completeInitialization();

  const QList<ClaudeModel> &models() const { return _models; }
  const std::optional<ClaudeModel> &selectedModel() const { return _selectedModel; }
  std::optional<QString> selectedModelId() const override;
  QString selectedModelName() const { return _selectedModel ? _selectedModel->name : QString(); }

  // The models to try in order, each id once: the selected model, the first
  // recommended one, every stable one, then the two built-in models.
  QList<ClaudeModel> fallbackHierarchy() const;

  // The two built-in models (a new list on every call).
  static QList<ClaudeModel> fallbackModels();

signals:
  void changed();

private:
  QCoro::Task<void> _loadCachedModels();
  QCoro::Task<void> _fetchLatestModels();

  QList<ClaudeModel> _models;
  std::optional<ClaudeModel> _selectedModel;
  // The two parts without their notifications; the second answers whether
  // it changed the list.
  QCoro::Task<void> _initializeFromStore();
  QCoro::Task<bool> _completeInitialization();
  // Set by initializeFromStore() for completeInitialization().
  bool _fetchDue = false;
  bool _selectionDefaulted = false;
  QPointer<RemoteModelConfigService> _remoteModelConfigService;
  const Clock &_clock;
};

} // namespace orvel
