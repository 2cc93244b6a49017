/*
 * Runs the application's start-up as one coroutine on the event loop. Crash reporting is
 * configured first; then Firebase, the store flags and each service's stored-state initialiser are
 * awaited inside a crash transaction, ending in firstScreenReady or startupFailed. The services'
 * network completions follow in the same order. The steps capture shared pointers, or a QPointer
 * to the composition root, and _run copies them into its frame, so they stay usable if the
 * sequence is destroyed mid-way; a check after each await then ends the run.
 */
#include "startup/startup_sequence.h"

#include "config/sentry_config.h"
#include "core/errors.h"
#include "core/timers.h"
#include "config/crash_report_setup.h"
#include "platform/host_channels/launch_at_login_client.h"
#include "providers/app_state.h"
#include "services/account/auth_service.h"
#include "services/api/secure_http_client.h"
#include "services/catalogue/claude_model_service.h"
#include "services/catalogue/remote_model_config_service.h"
#include "services/storage/enhanced_secure_storage.h"
#include "startup/app_resume_watcher.h"
#include "startup/app_services.h"
#include "startup/crash_user_context.h"
#include "startup/firebase_app_setup.h"
#include "startup/qml_error_reporter.h"
#include "startup/startup_log.h"
#include "utils/error_sanitizer.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QWindow>

#include <algorithm>
#include <iterator>

namespace orvel {

namespace {

const QString kInitialization = QStringLiteral("initialization");

} // namespace

// The sequence keeps shared pointers to the services its steps call, but only a guarded pointer to
// the root itself.
StartupSequence::Config StartupSequence::Config::fromServices(AppServices &services) {
  Config config;
  config.sentry = services.sentryConfig();
  config.crashReporter = services.crashReporter();
  config.consentStore = services.keyValueStore();
  config.environment = services.environment();
  // The crash reporter gets its own client from the root's factory.
  config.crashHttp = services.httpClients()->createClient();
  config.appState = &services.appState();
  config.timers = &services.timers();

  Steps &steps = config.steps;
  const FirebaseOptions options = services.firebaseOptions();
  const std::shared_ptr<AppCheck> appCheck = services.appCheck();
  // The options and App Check are captured by value, so this step does not reach back into the
  // root when it runs.
  steps.setUpFirebase = [options, appCheck]() { return FirebaseAppSetup::run(options, appCheck); };
  steps.recoverStore = []() { return EnhancedSecureStorage::checkAndRecoverWal(); };
  steps.readOnboardingComplete = []() { return EnhancedSecureStorage::isOnboardingCompleteChecked(); };
  steps.readConsentDialogShown = []() { return EnhancedSecureStorage::getConsentDialogShownChecked(); };

  // The Claude list was handed the catalogue when the root was built, and
  // the queue the Claude list: all three exist before the first initialises.
  const std::shared_ptr<AuthService> auth = services.authService();
  const std::shared_ptr<RemoteModelConfigService> catalogue = services.remoteModelConfigService();
  const std::shared_ptr<ClaudeModelService> claude = services.claudeModelService();
  // Each reads its stored state before the first screen; what needs the
  // network (a new account's sign-up, the catalogue's fetch, and the Claude
  // list that follows the fetched catalogue) runs after it, in this order.
  steps.services = {
      {QStringLiteral("AuthService"), [auth]() { return auth->initializeFromStore(); },
       [auth]() { return auth->completeInitialization(); }},
      {QStringLiteral("RemoteModelConfig"), [catalogue]() { return catalogue->initializeFromStore(); },
       [catalogue]() { return catalogue->completeInitialization(); }},
      {QStringLiteral("ClaudeModelService"), [claude]() { return claude->initializeFromStore(); },
       [claude]() { return claude->completeInitialization(); }},
  };
  // If the root is destroyed, these two steps do nothing instead of calling into it.
  QPointer<AppServices> root(&services);
  steps.readHistoryAhead = [root]() {
    if (root) root->readHistoryAhead();
  };
  steps.startAppState = [root]() {
    if (root) root->startAppState();
  };
  // The catalogue refreshes when its cache is old; an account whose stored
  // session could not be read is read again.
  steps.onAppResume = [catalogue, auth]() {
    catalogue->onAppResume();
    auth->onAppResume();
  };
  return config;
}

StartupSequence::StartupSequence(Config config, QObject *parent) : QObject(parent), _config(std::move(config)) {
  // Later code calls _config.sentry without a null check (in _run, reportViewFailure and _fail),
  // so a default configuration is made here.
  if (!_config.sentry) _config.sentry = std::make_shared<SentryConfig>();
}

StartupSequence::~StartupSequence() = default;

void StartupSequence::start() {
  // Every call after the first is ignored, so the sequence runs at most once.
  if (_phase != Phase::idle) return;
  _phase = Phase::running;
  // Queued, so _run begins on a later turn of the event loop and no signal is emitted inside
  // start().
  QMetaObject::invokeMethod(
      this, [this]() { _run(); }, Qt::QueuedConnection);
}

QCoro::Task<void> StartupSequence::_run() {
  // Any await may outlive this object; self turns null when it is destroyed, and each check after
  // an await ends the run.
  QPointer<StartupSequence> self(this);
  // Kept here: the steps outlive this object if it goes mid-way.
  const Steps steps = _config.steps;
  const std::shared_ptr<CrashReporter> reporter = _config.crashReporter;

  const std::shared_ptr<SentryConfig> sentry = _config.sentry;
  // The crash client's options are built from this configuration, so its initialisation must
  // finish before reporting starts.
  co_await sentry->initialize(_config.consentStore, _config.environment);
  if (!self) co_return;
  _startCrashReporting();
  _setUpLaunchAtLogin();
  _installErrorHandler();

  // Without a reporter, a default transaction is used, and the spans started from it do not
  // record.
  CrashTransaction transaction =
      reporter ? reporter->startTransaction(QStringLiteral("app_initialization"), kInitialization) : CrashTransaction();
  bool onboardingComplete = false;
  bool consentDialogShown = false;
  std::exception_ptr failure;
  try {
    // A Firebase failure is rethrown here, which skips the store and the services and lands in the
    // catch below.
    co_await _firebaseStep(steps, reporter, transaction);
    if (!self) co_return;

    CrashSpan storage =
        transaction.startChild(QStringLiteral("secure_storage_init"), QStringLiteral("Load secure storage preferences"));
    // Recovery runs first, so the flags are read from a recovered store.
    if (steps.recoverStore) co_await steps.recoverStore();
    if (steps.readOnboardingComplete) {
      const std::optional<bool> flag = co_await _readFlag(steps.readOnboardingComplete, QStringLiteral("onboarding-complete"));
      // A null flag means the sequence was destroyed while the read was being retried, so the run
      // simply ends.
      if (!self || !flag) co_return;
      onboardingComplete = *flag;
    }
    if (steps.readConsentDialogShown) {
      const std::optional<bool> flag = co_await _readFlag(steps.readConsentDialogShown, QStringLiteral("consent-question"));
      if (!self || !flag) co_return;
      consentDialogShown = *flag;
    }
    storage.finish(SpanStatus::Ok);
    if (!self) co_return;
    // The largest read of the start, after the store's recovery.
    if (onboardingComplete && steps.readHistoryAhead) steps.readHistoryAhead();

    CrashSpan services = transaction.startChild(QStringLiteral("services_init"), QStringLiteral("Initialize all services"));
    // The services run one at a time in list order; _initializeService never throws, so a failure
    // is recorded as false and the next service still starts.
    for (const Service &service : steps.services) {
      const bool ok = co_await _initializeService(service, reporter, services);
      if (!self) co_return;
      _serviceOutcomes.emplace_back(service.name, ok);
    }
    services.finish(SpanStatus::Ok);
    transaction.setStatus(SpanStatus::Ok);
    if (reporter)
      reporter->addBreadcrumb(QStringLiteral("App initialization completed"), kInitialization, CrashLevel::Info,
                              Json{{"onboarding_completed", onboardingComplete}, {"services_initialized", true}});
    // Reached only if nothing above threw; an exception from startAppState itself also ends in the
    // failure path.
    if (steps.startAppState) steps.startAppState();
  } catch (...) {
    // Any throw in the block is kept, then handled after the self check, so a destroyed sequence
    // reports nothing.
    failure = std::current_exception();
  }
  if (!self) co_return;

  if (failure) {
    // The transaction gets the sanitised text, while the reporter gets the exception itself at
    // Fatal level.
    transaction.setData(QStringLiteral("error"), ErrorSanitizer::sanitizeError(failure).toStdString());
    transaction.finish(SpanStatus::InternalError);
    if (reporter) reporter->captureException(failure, {{QStringLiteral("error_boundary"), kInitialization}}, CrashLevel::Fatal);
    _fail(failure);
    co_return;
  }
  transaction.finish();
  // Handlers of firstScreenReady, emitted inside _finish, may delete this object, so self is
  // checked again.
  _finish(onboardingComplete, consentDialogShown);
  if (!self) co_return;

  // The network's part: nothing on screen waits for it.
  for (const Service &service : steps.services) {
    if (!service.complete) continue;
    // A copy whose initializer is the completion and whose completion is empty, so the same
    // guarded runner performs it.
    const Service completion{service.name, service.complete, {}};
    // A default span: the transaction has already finished, so these calls have no parent to
    // record under.
    const bool ok = co_await _initializeService(completion, reporter, CrashSpan());
    if (!self) co_return;
    _completionOutcomes.emplace_back(service.name, ok);
  }
  // Emitted even when some completions failed; completionOutcomes tells which ones.
  emit servicesCompleted();
}

QCoro::Task<std::optional<bool>> StartupSequence::_readFlag(std::function<QCoro::Task<ReadResult<bool>>()> read, QString name) {
  using namespace std::chrono_literals;
  // The delay after the nth failed read: 2, 5, 15 and 30 s, then 60 s for every later failure
  // through the clamp below; for example, attempt 7 uses the last entry, 60 s.
  static constexpr std::chrono::milliseconds kRetryDelays[] = {2s, 5s, 15s, 30s, 60s};
  static constexpr std::chrono::milliseconds kAskedReadPoll = 250ms;
  QPointer<StartupSequence> self(this);
  // With no timers in the configuration, the installed ones are used.
  Timers &timers = timersOr(_config.timers);
  for (std::size_t attempt = 0;; ++attempt) {
    // An ask while this read runs is answered by the next one at once.
    _readNow = false;
    const ReadResult<bool> flag = co_await read();
    if (!self) co_return std::nullopt;
    // A read that did not fail returns at once, and an absent value counts as false; only a failed
    // read loops.
    if (!flag.isFailed()) co_return flag.value.value_or(false);
    // Unknown is not "unset": the first screen waits for the answer.
    qCWarning(lcStartup).noquote() << "the" << name << "flag did not read, read again:" << flag.error;
    // attempt counts from 0, so the first failure reports 1.
    emit storeUnreadable(flag.error, static_cast<int>(attempt) + 1);
    if (!self) co_return std::nullopt;
    // Waited in short steps, so a read the user asks for starts at once.
    const std::chrono::milliseconds delay = kRetryDelays[std::min(attempt, std::size(kRetryDelays) - 1)];
    // The wait runs in whole steps of 250 ms and ends early once readAgainNow sets _readNow; for
    // example, a 2 s delay is 8 polls.
    for (std::chrono::milliseconds waited{0}; waited < delay && !_readNow; waited += kAskedReadPoll) {
      co_await sleepFor(timers, kAskedReadPoll);
      if (!self) co_return std::nullopt;
    }
  }
}

void StartupSequence::_startCrashReporting() {
  if (!_config.crashReporter) return;
  CrashReporter::Options options = CrashReportSetup::options(_config.sentry);
  options.httpClient = _config.crashHttp;
  // The sampling source is replaced only when a test supplies one.
  if (_config.crashRandom) options.random = _config.crashRandom;
  _config.crashReporter->start(std::move(options));
}

void StartupSequence::_setUpLaunchAtLogin() {
  if (!_config.messenger) return;
  try {
    // If construction throws, the error is logged and _launchAtLogin stays null.
    _launchAtLogin = std::make_shared<LaunchAtLoginClient>(*_config.messenger);
  } catch (...) {
    // Launch at login is a convenience; start-up goes on without it.
    qCWarning(lcStartup).noquote() << "no launch-at-login client:" << ErrorSanitizer::sanitizeError(std::current_exception());
  }
}

void StartupSequence::_installErrorHandler() {
  // Called from _run and from reportViewFailure, whichever comes first; later calls keep the
  // existing reporter, which is parented to this object.
  if (_errorReporter) return;
  _errorReporter = new QmlErrorReporter(_config.engine, _config.crashReporter, this);
}

// May run before _run has installed the handler, so it installs it itself and the failure is still
// reported.
bool StartupSequence::reportViewFailure(const QString &page, const QString &error) {
  qCCritical(lcStartup).noquote() << page << "did not build:" << ErrorSanitizer::sanitizeError(error);
  _installErrorHandler();
  _errorReporter->reportViewFailure(page, error);
  // True only when consent allows sending and the reporter exists and is active, the same test
  // that _fail uses.
  return _config.sentry->shouldSendEvent() && _config.crashReporter && _config.crashReporter->isActive();
}

// Takes the steps and the reporter by value, so the coroutine owns its copies while it is
// suspended.
QCoro::Task<void> StartupSequence::_firebaseStep(Steps steps, std::shared_ptr<CrashReporter> reporter, CrashSpan parent) {
  CrashSpan span = parent.startChild(QStringLiteral("firebase_init"), QStringLiteral("Initialize Firebase"));
  try {
    if (steps.setUpFirebase) co_await steps.setUpFirebase();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    span.setData(QStringLiteral("error"), ErrorSanitizer::sanitizeError(error).toStdString());
    span.finish(SpanStatus::InternalError);
    if (reporter)
      reporter->captureException(error, {{QStringLiteral("initialization_phase"), QStringLiteral("firebase")}},
                                 CrashLevel::Fatal);
    // Rethrown after the span and the capture record the failure, so _run ends start-up.
    throw;
  }
  span.finish(SpanStatus::Ok);
  if (reporter) reporter->addBreadcrumb(QStringLiteral("Firebase initialized successfully"), kInitialization, CrashLevel::Info);
}

QCoro::Task<bool> StartupSequence::_initializeService(Service service, std::shared_ptr<CrashReporter> reporter,
                                                      CrashSpan parent) {
  const CrashSpan span = parent.startChild(QStringLiteral("service_init"), QStringLiteral("Initialize ") + service.name);
  std::exception_ptr failure;
  QElapsedTimer took;
  took.start();
  try {
    // A missing initializer counts as success.
    if (service.initialize) co_await service.initialize();
  } catch (...) {
    failure = std::current_exception();
  }
  // Logged for both outcomes, with the time measured across the await.
  qCDebug(lcStartup).noquote() << service.name << "took" << took.elapsed() << "ms";
  if (!failure) {
    span.finish(SpanStatus::Ok);
    co_return true;
  }
  const QString text = ErrorSanitizer::sanitizeError(failure);
  qCWarning(lcStartup).noquote() << service.name << "did not initialise:" << text;
  span.setData(QStringLiteral("error"), text.toStdString());
  span.finish(SpanStatus::InternalError);
  if (reporter)
    reporter->captureException(
        failure, {{QStringLiteral("service"), service.name}, {QStringLiteral("initialization_phase"), QStringLiteral("service")}},
        CrashLevel::Warning);
  co_return false;
}

void StartupSequence::_finish(bool onboardingComplete, bool consentDialogShown) {
  // Set before the signal, so handlers of firstScreenReady already see phase ready.
  _phase = Phase::ready;
  _onboardingComplete = onboardingComplete;
  _consentDialogShown = consentDialogShown;
  // Both helpers are parented to this object and are deleted with it.
  if (_config.appState) new CrashUserContext(*_config.appState, _config.crashReporter, this);
  if (_config.window && _config.steps.onAppResume) new AppResumeWatcher(*_config.window, _config.steps.onAppResume, this);
  qCInfo(lcStartup) << "started; onboarding complete:" << onboardingComplete;
  emit firstScreenReady(onboardingComplete, consentDialogShown);
}

void StartupSequence::_fail(const std::exception_ptr &error) {
  _phase = Phase::failed;
  _failureText = ErrorSanitizer::sanitizeError(error);
  // Worked out once, at the failure, and kept for failureReported.
  _failureReported = _config.sentry->shouldSendEvent() && _config.crashReporter && _config.crashReporter->isActive();
  qCCritical(lcStartup).noquote() << "start-up failed:" << _failureText;
  emit startupFailed(_failureText, _failureReported);
}

// Static, so the answer can be recorded whether or not the sequence still exists. The consent is
// applied before the flag is stored, so a failed store still keeps the consent, and the question
// is asked again next start.
QCoro::Task<void> StartupSequence::recordConsentAnswer(std::shared_ptr<SentryConfig> sentry, bool consent) {
  co_await sentry->setUserConsent(consent);
  if (!co_await EnhancedSecureStorage::setConsentDialogShown())
    qCWarning(lcStartup) << "the consent answer was not stored; the question comes again next start";
}

} // namespace orvel
