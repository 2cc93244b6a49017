#pragma once
// The remote model catalogue: built-in defaults for the five Remote Config
// parameters, a fetch on first launch and whenever the cache is older than
// six hours, live updates, and the parsed models kept in memory and in the
// store's cache. No operation fails towards its caller: failures fall back
// to the current or cached models.
#include "models/provider_model_catalogue.h"
#include "platform/firebase/remote_config_client.h"
#include "services/catalogue/claude_model.h"
#include "services/catalogue/remote_model_config.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>

namespace orvel {

class Clock;

class Timers;

class CrashReporter;

class RemoteModelConfigService : public QObject, public ProviderModelCatalogue {
  Q_OBJECT
  Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)

public:
  static constexpr std::chrono::seconds kFetchTimeout{10};
  static constexpr std::chrono::seconds kMinimumFetchInterval{21600};

  // Gives the Remote Config handle; may throw (no Firebase app).
  using HandleProvider = std::function<std::shared_ptr<RemoteConfigClient>()>;
  // Told about a parameter whose value could not be parsed.
  using ParseErrorReporter = std::function<void(const QString &parameter, const std::exception_ptr &error)>;

  // The cache's age is told by timers' clock (they outlive the service);
  // none: the installed timers.
  explicit RemoteModelConfigService(HandleProvider handleProvider, Timers *timers = nullptr, QObject *parent = nullptr);
  ~RemoteModelConfigService() override;

  // Nothing is reported until a reporter is set (crashReporting, say).
  void setParseErrorReporter(ParseErrorReporter reporter) { _reportParseError = std::move(reporter); }

  // initializeFromStore(), then completeInitialization().
  QCoro::Task<void> initialize();
  // What needs no network: the settings, the built-in defaults and the
  // cached models; initialised from then on. Start-up waits for this alone.
  QCoro::Task<void> initializeFromStore();
  // The fetch that is due (first launch, or a cache older than six hours)
  // and the live updates; loading meanwhile. Nothing after a failed
  // initializeFromStore().
  QCoro::Task<void> completeInitialization();
  QCoro::Task<void> onAppResume();
  QCoro::Task<void> forceRefresh();
  // Stops the live updates.
  void dispose();

  const QList<RemoteModelConfig> &models() const { return _models; }
  // Available models whose provider equals the argument ignoring case.
  QList<RemoteModelConfig> getModelsForProvider(const QString &provider) const;
  QList<ClaudeModel> getClaudeModelsFromRemote() const;

  bool isInitialized() const override { return _isInitialized; }
  std::optional<QString> preferredModelIdForProvider(const QString &providerKey) const override;
  bool isLoading() const { return _isLoading; }
  bool isFirstLaunch() const { return _isFirstLaunch; }
  bool hasLiveUpdates() const { return _isListenerSetUp; }

  // Reports to this crash client when reporting is enabled.
  static ParseErrorReporter crashReporting(std::shared_ptr<CrashReporter> reporter);

signals:
  void changed();

private:
  QCoro::Task<void> _loadCachedModels();
  QCoro::Task<void> _cacheModels();
  QCoro::Task<void> _fetchFromRemoteConfig();
  QCoro::Task<void> _parseModelsFromActiveConfig();
  QCoro::Task<void> _onConfigUpdated();
  void _setupRealTimeListener();

  const Clock &_clock;
  HandleProvider _handleProvider;
  ParseErrorReporter _reportParseError;
  std::shared_ptr<RemoteConfigClient> _remoteConfig;
  QList<RemoteModelConfig> _models;
  bool _isInitialized = false;
  bool _isLoading = false;
  bool _isFirstLaunch = true;
  bool _isListenerSetUp = false;
  // Set by initializeFromStore() for completeInitialization().
  bool _fetchDue = false;
  bool _completionDue = false;
  Subscription _listener;
};

} // namespace orvel
