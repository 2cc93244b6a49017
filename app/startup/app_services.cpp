#include "startup/app_services.h"

#include "core/errors.h"
#include "models/media_folders.h"

#include "orvel_build_settings.h"
#include "config/sentry_config.h"
#include "core/timers.h"
#include "platform/crash/crash_reporter.h"
#include "platform/firebase/app_check.h"
#include "platform/firebase/callable_functions.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/firebase/firebase_auth_endpoints.h"
#include "platform/firebase/firebase_installations.h"
#include "platform/firebase/remote_config_client.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "providers/app_state.h"
#include "services/account/auth_service.h"
#include "services/api/api_crash_reporting.h"
#include "services/api/api_proxy_config.h"
#include "services/api/fal/fal_flux_kontext_service.h"
#include "services/api/fal/fal_nano_banana_service.h"
#include "services/api/fal/fal_url_validation.h"
#include "services/api/fal/media_download_slots.h"
#include "services/api/gpt_image_service.h"
#include "services/factory/api_service_factory.h"
#include "services/catalogue/claude_model_service.h"
#include "services/catalogue/remote_model_config_service.h"
#include "services/queue/message_queue_handler.h"
#include "services/storage/enhanced_secure_storage.h"
#include "startup/claude_fallback_adapter.h"
#include "startup/crash_reporter_api_adapter.h"
#include "startup/firebase_credential_source.h"
#include "startup/gpt_image_edit_adapter.h"
#include "startup/kontext_edit_adapter.h"
#include "startup/startup_log.h"

#include <QPointer>
#include <QStandardPaths>

namespace orvel {

namespace {

QCoro::Task<void> nothingToSave() { co_return; }

// Refreshes the proxy token before a send; true when one is available.
QCoro::Task<bool> refreshProxyToken(std::shared_ptr<ApiProxyConfig> proxy) {
  try {
    co_await proxy->refreshAuthToken();
  } catch (...) {}
  co_return !proxy->cachedToken().isEmpty();
}

} // namespace

AppServices::AppServices(Config config, QObject *parent) : QObject(parent) {
  if (!config.timers) _ownTimers = std::make_unique<RealTimers>();
  _timers = config.timers ? config.timers : _ownTimers.get();

  // The store first: every later service may read it.
  // Large values (the conversations) go to sealed files: the keyring daemon
  // takes seconds to store tens of megabytes, longer than a quit may wait.
  _backend = config.backend ? std::move(config.backend) : FileBackedSecretStore::overSecretService();
  EnhancedSecureStorage::setBackend(_backend);
  _store = std::make_shared<EnhancedSecureStorage>();
  _environment = config.environment;

  // The crash client exists from the start; the start-up sequence starts it
  // once the consent is known.
  _sentryConfig = std::make_shared<SentryConfig>();
  _crashReporter = std::make_shared<CrashReporter>(_sentryConfig, _timers);
  const std::shared_ptr<ApiCrashReporting> apiReporting = std::make_shared<CrashReporterApiAdapter>(_crashReporter);

  SecureHttpClient::Factory baseFactory =
      config.httpFactory ? std::move(config.httpFactory)
                         : SecureHttpClient::Factory([](const HttpClient::Options &o) { return HttpClient::create(o); });
  // Every client's connect and idle limits run on the root's timers.
  SecureHttpClient::Factory httpFactory = [baseFactory, timers = _timers](const HttpClient::Options &o) {
    HttpClient::Options options = o;
    if (!options.timers) options.timers = timers;
    return baseFactory(options);
  };
  _httpClients = std::make_shared<SecureHttpClient>(httpFactory);
  _firebaseHttp = _httpClients->createClient();

  _firebaseOptions = std::move(config.firebase);
  _appCheck = std::make_shared<AppCheck>();
  _firebaseAuth = FirebaseAuth::create(
      FirebaseAuth::Config{_firebaseOptions.apiKey, std::move(config.authEmulatorHost), _firebaseHttp, _store, _timers});
  _installations = FirebaseInstallations::create({_firebaseOptions, _firebaseHttp, _store, _timers});
  _remoteConfig = RemoteConfigClient::create({_firebaseOptions, _installations, _timers});
  // The account functions live beside the proxy, so a development proxy
  // serves them too.
  std::optional<QUrl> functionsBaseUrl = std::move(config.functionsBaseUrl);
  if (!functionsBaseUrl && config.proxyBaseUrl) functionsBaseUrl = QUrl(*config.proxyBaseUrl);
  _functions = CallableFunctions::create(CallableFunctions::Config{
      QString::fromUtf8(build::kFunctionsRegion), _firebaseOptions.projectId, QString::fromUtf8(build::kFunctionsDomain),
      std::move(functionsBaseUrl), _firebaseAuth, _appCheck, _firebaseHttp, _timers});
  _proxyConfig = std::make_shared<ApiProxyConfig>(std::make_shared<FirebaseCredentialSource>(_firebaseAuth, _appCheck),
                                                  config.proxyBaseUrl.value_or(QString()));

  // The catalogues: the Claude list falls back on the remote catalogue.
  std::weak_ptr<RemoteConfigClient> remoteConfig = _remoteConfig;
  _remoteModelConfig = std::make_shared<RemoteModelConfigService>([remoteConfig]() { return remoteConfig.lock(); }, _timers);
  _remoteModelConfig->setParseErrorReporter(RemoteModelConfigService::crashReporting(_crashReporter));
  _claudeModels = std::make_shared<ClaudeModelService>(_timers);
  _claudeModels->setRemoteModelConfigService(_remoteModelConfig.get());

  _authService = AuthService::create(_firebaseAuth, _functions);

  _messageQueue = std::make_shared<MessageQueueHandler>(*_timers);
  _messageQueue->setClaudeModelService(std::make_shared<ClaudeFallbackAdapter>(_claudeModels));
  _messageQueue->setCrashReporting(apiReporting);

  // What every AI service is built from: one set of download slots for the
  // whole process.
  _downloadSlots = MediaDownloadSlots::create();
  _serviceContext.clients = _httpClients;
  _serviceContext.reporting = apiReporting;
  _serviceContext.proxy = _proxyConfig;
  _serviceContext.fal.clientFactory = httpFactory;
  _serviceContext.fal.downloadSlots = _downloadSlots;
  _serviceContext.fal.timers = _timers;
  // New media go into the app's data folder; those an earlier version kept
  // in the documents folder stay there and are still shown.
  _serviceContext.fal.documentsDirectory =
      config.documentsDirectory.isEmpty() ? media_folders::defaultRoot() : config.documentsDirectory;
  _mediaRoots = {_serviceContext.fal.documentsDirectory};
  const QString legacy = !config.legacyMediaDirectory.isEmpty() ? config.legacyMediaDirectory
                         : config.documentsDirectory.isEmpty()  ? media_folders::legacyRoot()
                                                                : QString();
  if (!legacy.isEmpty() && !_mediaRoots.contains(legacy)) _mediaRoots << legacy;
  _mediaFolders = media_folders::foldersIn(_mediaRoots);

  AppStateDependencies deps;
  deps.queue = _messageQueue;
  const ServiceFactoryContext context = _serviceContext;
  const std::shared_ptr<const ClaudeModelSelection> claude = _claudeModels;
  const std::shared_ptr<const ProviderModelCatalogue> catalogue = _remoteModelConfig;
  deps.createService = [context, claude, catalogue](std::shared_ptr<AIService> record) {
    return ApiServiceFactory::createService(std::move(record), claude, catalogue, context);
  };
  deps.createImageEdit = [context](const AIService &record) -> std::shared_ptr<ImageEditRunner> {
    auto service =
        std::make_shared<GptImageService>(std::make_shared<AIService>(record), context.fal.documentsDirectory, context.clients);
    ApiServiceFactory::connectToContext(*service, context);
    return std::make_shared<GptImageEditAdapter>(std::move(service));
  };
  deps.createKontextEdit = [context]() -> std::shared_ptr<KontextEditRunner> {
    auto kontext = FalFluxKontextService::create(context.fal);
    kontext->setProxyConfig(context.proxy);
    return std::make_shared<KontextEditAdapter>(std::move(kontext));
  };
  const QStringList mediaHosts = _serviceContext.fal.mediaHosts;
  deps.mediaUrlCheck = [mediaHosts](const QString &url) {
    try {
      validateFalDownloadUrl(url, mediaHosts);
      return true;
    } catch (...) {
      return false;
    }
  };
  deps.authenticate = [proxy = _proxyConfig]() { return refreshProxyToken(proxy); };
  deps.mediaFolders = _mediaFolders;
  deps.crashReporter = _crashReporter;
  deps.timers = _timers;
  _appState = new AppState(std::move(deps), this);
  qCDebug(lcStartup) << "services built";
}

AppServices::~AppServices() {
  // The state first: it may still hold services and the queue.
  delete _appState;
  _appState = nullptr;
  if (_messageQueue) _messageQueue->dispose();
  if (_authService) _authService->dispose();
  if (_remoteModelConfig) _remoteModelConfig->dispose();
  // Network objects must go before the application object.
  if (_crashReporter) _crashReporter->close();
  if (_firebaseHttp) _firebaseHttp->close();
  if (EnhancedSecureStorage::backend() == _backend) EnhancedSecureStorage::setBackend(nullptr);
}

std::shared_ptr<KeyValueStore> AppServices::keyValueStore() const { return _store; }

void AppServices::readHistoryAhead() {
  if (!_appStateStarted) _appState->readHistoryAhead();
}

void AppServices::startAppState() {
  if (_appStateStarted) return;
  _appStateStarted = true;
  // Runs on; the state object outlives it or ends it through its own guard.
  _appState->initialize();
}

std::function<QCoro::Task<void>()> AppServices::saveHook() {
  QPointer<AppServices> self(this);
  return [self]() { return self ? self->saveAppState() : nothingToSave(); };
}

QCoro::Task<void> AppServices::saveAppState() {
  QPointer<AppState> state(_appState);
  if (!state) co_return;
  // A reply still streaming is stopped and stored with what arrived.
  if (co_await state->saveForQuit()) co_return;
  // The quit's handler logs it as the save's failure.
  const QString why = state ? state->saveFailure() : QString();
  throw Exception(QStringLiteral("the conversations changed in this run were not saved (%1); the stored record is "
                                 "unchanged")
                      .arg(why.isEmpty() ? QStringLiteral("the store refused the write") : why));
}

} // namespace orvel
