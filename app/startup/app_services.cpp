#include "startup/app_services.h"

#include "orvel_build_settings.h"
#include "platform/crash/crash_reporter.h"
#include "platform/firebase/app_check.h"
#include "platform/firebase/callable_functions.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/firebase/firebase_auth_endpoints.h"
#include "platform/firebase/firebase_installations.h"
#include "platform/firebase/remote_config_client.h"
#include "platform/keychain/secret_service_backend.h"
#include "services/account/auth_service.h"
#include "services/api/api_crash_reporting.h"
#include "services/api/api_proxy_config.h"
#include "services/catalogue/claude_model_service.h"
#include "services/catalogue/remote_model_config_service.h"
#include "services/queue/message_queue_handler.h"
#include "services/storage/enhanced_secure_storage.h"
#include "startup/claude_fallback_adapter.h"
#include "startup/crash_reporter_api_adapter.h"
#include "startup/firebase_credential_source.h"
#include "startup/startup_log.h"

namespace orvel {

AppServices::AppServices(Config config, QObject *parent) : QObject(parent) {
  // The store first: every later service may read it.
  _backend = config.backend ? std::move(config.backend) : std::make_shared<SecretServiceBackend>();
  EnhancedSecureStorage::setBackend(_backend);
  _store = std::make_shared<EnhancedSecureStorage>();

  // The crash client exists from the start; the start-up sequence starts it
  // once the consent is known.
  _crashReporter = std::make_shared<CrashReporter>();
  ApiCrashReporting::install(std::make_shared<CrashReporterApiAdapter>(_crashReporter));

  _httpClients = std::make_shared<SecureHttpClient>(std::move(config.httpFactory));
  _firebaseHttp = _httpClients->createClient();

  _firebaseOptions = std::move(config.firebase);
  _appCheck = std::make_shared<AppCheck>();
  _firebaseAuth = FirebaseAuth::create(
      FirebaseAuth::Config{_firebaseOptions.apiKey, std::move(config.authEmulatorHost), _firebaseHttp, _store});
  _installations = FirebaseInstallations::create({_firebaseOptions, _firebaseHttp, _store});
  _remoteConfig = RemoteConfigClient::create({_firebaseOptions, _installations});
  // The account functions live beside the proxy, so a development proxy
  // serves them too.
  std::optional<QUrl> functionsBaseUrl = std::move(config.functionsBaseUrl);
  if (!functionsBaseUrl) {
    if (auto override = ApiProxyConfig::baseUrlOverride()) functionsBaseUrl = QUrl(*override);
  }
  _functions = CallableFunctions::create(CallableFunctions::Config{
      QString::fromUtf8(build::kFunctionsRegion), _firebaseOptions.projectId, QString::fromUtf8(build::kFunctionsDomain),
      std::move(functionsBaseUrl), _firebaseAuth, _appCheck, _firebaseHttp});
  ApiProxyConfig::setCredentialSource(std::make_shared<FirebaseCredentialSource>(_firebaseAuth, _appCheck));

  // The catalogues: the Claude list falls back on the remote catalogue.
  std::weak_ptr<RemoteConfigClient> remoteConfig = _remoteConfig;
  _remoteModelConfig = std::make_shared<RemoteModelConfigService>(
      [remoteConfig]() { return remoteConfig.lock(); });
  _remoteModelConfig->setParseErrorReporter(RemoteModelConfigService::crashReporting(_crashReporter));
  _claudeModels = std::make_shared<ClaudeModelService>();
  _claudeModels->setRemoteModelConfigService(_remoteModelConfig.get());

  _authService = AuthService::create(_firebaseAuth, _functions);

  _messageQueue = std::make_shared<MessageQueueHandler>();
  _messageQueue->setClaudeModelService(std::make_shared<ClaudeFallbackAdapter>(_claudeModels));
  qCDebug(lcStartup) << "services built";
}

AppServices::~AppServices() {
  if (_messageQueue) _messageQueue->dispose();
  if (_authService) _authService->dispose();
  if (_remoteModelConfig) _remoteModelConfig->dispose();
  // Network objects must go before the application object.
  if (_crashReporter) _crashReporter->close();
  if (_firebaseHttp) _firebaseHttp->close();
  ApiProxyConfig::setCredentialSource(nullptr);
  ApiCrashReporting::install(nullptr);
  if (EnhancedSecureStorage::backend() == _backend) EnhancedSecureStorage::setBackend(nullptr);
}

std::shared_ptr<KeyValueStore> AppServices::keyValueStore() const { return _store; }

} // namespace orvel
