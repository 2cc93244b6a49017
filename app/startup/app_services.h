#pragma once
// The composition root: built once at start, it owns every long-lived
// service and hands each to what needs it. Nothing reaches a service
// through a static getter; lower layers get small interfaces (the
// KeyValueStore) that this object wires to their implementations. A
// dependency left empty, here or in a service's own Config, means one of its
// own (or in memory only), never a global; the one exception is an empty
// timers member, which means the installed timers (core/timers.h).
//
// Construction only builds and wires, in the order the start-up sequence
// uses them: store, configuration, crash client, HTTP clients, Firebase
// (options, App Check, auth, installations, Remote Config, functions), the
// catalogues, the account service, the message queue. Nothing here talks
// to the network or the store; the start-up sequence (StartupSequence,
// built with StartupSequence::Config::fromServices) initialises the
// services one by one (each behind its own guard) after activating App
// Check and recovering the store, and loads the application state with
// startAppState().
//
// In order (after taking the given timers or making its own):
// 1. the store (installs the keychain backend, by default the Secret Service with
//    large values sealed in files, `FileBackedSecretStore`; then an `EnhancedSecureStorage`);
// 2. `EnvironmentConfig`, then the one `SentryConfig` (the crash-report
//    configuration: address, consent);
// 3. `CrashReporter`, given the `SentryConfig` as its `CrashReportPolicy` (not
//    started: start-up starts it once consent is known);
// 4. `SecureHttpClient` and one HTTP client for Firebase;
// 5. Firebase: options, `AppCheck`, `FirebaseAuth`, `FirebaseInstallations`,
//    `RemoteConfigClient`, `CallableFunctions`; the one `ApiProxyConfig`
//    (the proxy's endpoints and its ID and App Check tokens, refreshed through
//    Firebase). The proxy's base URL is `AppServicesConfig::proxyBaseUrl`,
//    read from `ORVEL_PROXY_BASE_URL` once when the root's settings are made;
//    the account functions follow it unless `functionsBaseUrl` is set. No
//    service reads the environment: each takes its endpoints from the
//    `ApiProxyConfig` it is handed (tests hand one that points at their fake);
// 6. `RemoteModelConfigService`, then `ClaudeModelService` (given the catalogue);
// 7. `AuthService`;
// 8. `MessageQueueHandler` with the Claude fall-back adapter and the crash
//    adapter (`CrashReporterApiAdapter`, the API layer's `ApiCrashReporting`);
// 9. the process-wide `MediaDownloadSlots` and the `ServiceFactoryContext`
//    that `ApiServiceFactory::createService` builds every model's service from
//    (the HTTP clients, the fal context, the crash adapter and the
//    `ApiProxyConfig`: the factory hands the last two to each service with
//    `setCrashReporting` and `setProxyConfig`, which a wrapper passes on to
//    the service it wraps; a service built without them reports nothing and
//    sends no tokens);
// 10. `AppState`, given the queue, the factory, the edit adapters
//     (`GptImageEditAdapter`, `KontextEditAdapter`), the proxy sign-in check
//     (a refresh of the root's `ApiProxyConfig`), the media URL check and the
//     app's media folders. `startAppState()` starts its background load;
//     `saveHook()` is what the host's quit request runs (expected within 1 s).
#include "config/environment_config.h"
#include "platform/firebase/firebase_auth_endpoints.h"
#include "platform/firebase/firebase_options.h"
#include "services/api/api_proxy_config.h"
#include "services/api/secure_http_client.h"
#include "services/factory/service_factory_context.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class ApiProxyConfig;
class AppCheck;
class AppState;
class AuthService;
class CallableFunctions;
class ClaudeModelService;
class CrashReporter;
class EnhancedSecureStorage;
class FirebaseAuth;
class FirebaseInstallations;
class HttpClient;
class KeyValueBackend;
class KeyValueStore;
class MediaDownloadSlots;
class MessageQueueHandler;
class RemoteConfigClient;
class RemoteModelConfigService;
class SentryConfig;
class Timers;

// What the composition root is built from; the defaults are production's.
struct AppServicesConfig {
  // The platform store; none: the Secret Service, with large values sealed
  // in files keyed from it.
  std::shared_ptr<KeyValueBackend> backend;
  FirebaseOptions firebase = FirebaseOptions::fromBuildSettings();
  // "host:port" of the Auth emulator; by default from the environment.
  std::optional<QString> authEmulatorHost = FirebaseAuthEndpoints::emulatorHostFromEnvironment();
  // Where the cloud proxy is (a local one during development); none: the
  // build's. By default from the environment, read here once: the services
  // are handed it and never read the environment themselves.
  std::optional<QString> proxyBaseUrl = ApiProxyConfig::baseUrlOverride();
  // Callable functions at <base>/<name> (tests, local servers); none: the
  // proxy's base URL when one is set, else the build's region and domain.
  std::optional<QUrl> functionsBaseUrl;
  // Makes every HTTP client; none: the platform's.
  SecureHttpClient::Factory httpFactory;
  // Where new generated media are kept; empty: the app's data folder.
  QString documentsDirectory;
  // Where earlier versions kept them (still shown, deleted with the
  // account); empty: the user's documents folder, unless
  // documentsDirectory is given (then none).
  QString legacyMediaDirectory;
  // The build's constants, the crash-report address among them.
  EnvironmentConfig environment;
  // What every wait and clock of the services and screens runs on (outlives
  // the root); none: real timers of its own.
  Timers *timers = nullptr;
};

class AppServices : public QObject {
  Q_OBJECT

public:
  using Config = AppServicesConfig;

  explicit AppServices(Config config = Config(), QObject *parent = nullptr);
  // Closes the crash client and the HTTP clients, and uninstalls the store,
  // the credential source and the crash adapter it installed.
  ~AppServices() override;

  Timers &timers() const { return *_timers; }
  const std::shared_ptr<KeyValueBackend> &keyValueBackend() const { return _backend; }
  const std::shared_ptr<EnhancedSecureStorage> &store() const { return _store; }
  std::shared_ptr<KeyValueStore> keyValueStore() const;
  const EnvironmentConfig &environment() const { return _environment; }
  const std::shared_ptr<SentryConfig> &sentryConfig() const { return _sentryConfig; }
  const std::shared_ptr<CrashReporter> &crashReporter() const { return _crashReporter; }
  const std::shared_ptr<SecureHttpClient> &httpClients() const { return _httpClients; }
  const std::shared_ptr<HttpClient> &firebaseHttp() const { return _firebaseHttp; }
  const FirebaseOptions &firebaseOptions() const { return _firebaseOptions; }
  const std::shared_ptr<AppCheck> &appCheck() const { return _appCheck; }
  const std::shared_ptr<FirebaseAuth> &firebaseAuth() const { return _firebaseAuth; }
  const std::shared_ptr<FirebaseInstallations> &installations() const { return _installations; }
  const std::shared_ptr<RemoteConfigClient> &remoteConfig() const { return _remoteConfig; }
  const std::shared_ptr<CallableFunctions> &functions() const { return _functions; }
  const std::shared_ptr<ApiProxyConfig> &proxyConfig() const { return _proxyConfig; }
  const std::shared_ptr<RemoteModelConfigService> &remoteModelConfigService() const { return _remoteModelConfig; }
  const std::shared_ptr<ClaudeModelService> &claudeModelService() const { return _claudeModels; }
  const std::shared_ptr<AuthService> &authService() const { return _authService; }
  const std::shared_ptr<MessageQueueHandler> &messageQueueHandler() const { return _messageQueue; }
  const std::shared_ptr<MediaDownloadSlots> &downloadSlots() const { return _downloadSlots; }
  const ServiceFactoryContext &serviceFactoryContext() const { return _serviceContext; }
  // Where media are kept: where new media go, then where earlier versions
  // kept them.
  const QStringList &mediaRoots() const { return _mediaRoots; }
  // The folders whose files a media reply may show (below each root).
  const QStringList &mediaFolders() const { return _mediaFolders; }
  AppState &appState() const { return *_appState; }

  // Loads the application state (settings, models, conversations) in the
  // background; the start-up sequence calls it once.
  void startAppState();
  // Starts the state's read of the stored conversations ahead of it.
  void readHistoryAhead();
  // Writes the conversations now; what the shutdown save runs.
  QCoro::Task<void> saveAppState();
  // saveAppState() for as long as this object lives; then nothing.
  std::function<QCoro::Task<void>()> saveHook();

private:
  // Declared in construction order; destroyed in reverse.
  std::unique_ptr<Timers> _ownTimers;
  Timers *_timers = nullptr;
  std::shared_ptr<KeyValueBackend> _backend;
  std::shared_ptr<EnhancedSecureStorage> _store;
  EnvironmentConfig _environment;
  std::shared_ptr<SentryConfig> _sentryConfig;
  std::shared_ptr<CrashReporter> _crashReporter;
  std::shared_ptr<SecureHttpClient> _httpClients;
  std::shared_ptr<HttpClient> _firebaseHttp;
  FirebaseOptions _firebaseOptions;
  std::shared_ptr<AppCheck> _appCheck;
  std::shared_ptr<FirebaseAuth> _firebaseAuth;
  std::shared_ptr<FirebaseInstallations> _installations;
  std::shared_ptr<RemoteConfigClient> _remoteConfig;
  std::shared_ptr<CallableFunctions> _functions;
  std::shared_ptr<ApiProxyConfig> _proxyConfig;
  std::shared_ptr<RemoteModelConfigService> _remoteModelConfig;
  std::shared_ptr<ClaudeModelService> _claudeModels;
  std::shared_ptr<AuthService> _authService;
  std::shared_ptr<MessageQueueHandler> _messageQueue;
  std::shared_ptr<MediaDownloadSlots> _downloadSlots;
  ServiceFactoryContext _serviceContext;
  QStringList _mediaRoots;
  QStringList _mediaFolders;
  AppState *_appState = nullptr; // a child of this object
  bool _appStateStarted = false;
};

} // namespace orvel
