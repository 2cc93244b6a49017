#pragma once
// The ordered start-up, run once after the starting page is on screen:
//
//  1. the crash-report configuration (stored consent, address) and the
//     client with its hooks: an envelope leaves only with consent, events
//     scrubbed and tagged; no session tracking (sessions would leave
//     without passing the hooks);
//  2. the launch-at-login client and the global error handler of the UI;
//  3. a transaction "app_initialization" (only while reporting is enabled)
//     over three spans: Firebase (options and App Check; a failure ends
//     start-up), the store (write-ahead recovery, the onboarding and
//     consent-question flags), the services (each initialised behind its
//     own guard: a failure is a warning and the next service still starts);
//     a flag whose read fails is unknown, not unset: it is read again (after
//     2, 5, 15, 30, then every 60 s, or at once when readAgainNow asks)
//     and the starting page stays meanwhile, saying why (storeUnreadable),
//     so a returning user is never shown the onboarding for a failed read;
//  4. the application state's background load, then firstScreenReady;
//  5. after it, the services' network work (the sign-up of a new account,
//     the catalogue's fetch and live updates, the Claude list from the
//     fetched catalogue), in the same order and behind the same guard.
//
// A service's first part reads only what is stored, so the first screen
// never waits on the network; its second part refreshes what it read.
// Who does each part: CrashReportSetup::options (config/) makes the crash
// client's options; QmlErrorReporter reports each distinct engine warning
// once (error_boundary "qml"); FirebaseAppSetup refuses options that name no
// project and activates App Check. From firstScreenReady on,
// CrashUserContext keeps the crash user and the "app_state" context in step
// with the state, and AppResumeWatcher calls the catalogue's and the
// account's onAppResume when the window is activated again.
// servicesCompleted() follows the last step.
//
// Any failure of step 3 outside a service ends in startupFailed (the error
// view); nothing after it runs. Everything runs on the event loop, one
// step after the other; the object may go at any time (what runs then
// stops at its next step).
//
//   auto config = StartupSequence::Config::fromServices(*services);
//   config.messenger = messenger; config.engine = engine; config.window = view;
//   auto *startup = new StartupSequence(std::move(config), services);
//   connect(startup, &StartupSequence::firstScreenReady, ...);
//   connect(startup, &StartupSequence::startupFailed, ...);
//   startup->start();
#include "config/environment_config.h"
#include "platform/crash/crash_reporter.h"
#include "platform/crash/crash_span.h"
#include "platform/kv/key_value_store.h"
#include "platform/kv/read_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QQmlEngine;
class QWindow;

namespace orvel {

class AppServices;
class AppState;
class BinaryMessenger;
class LaunchAtLoginClient;
class QmlErrorReporter;
class SentryConfig;
class Timers;

class StartupSequence : public QObject {
  Q_OBJECT

public:
  enum class Phase { idle, running, ready, failed };

  // One shared service and what initialises it: initialize before the
  // first screen (from the store), complete after it (the network).
  struct Service {
    QString name;
    std::function<QCoro::Task<void>()> initialize;
    std::function<QCoro::Task<void>()> complete;
  };

  // The work of each step; fromServices fills them from the composition root.
  struct Steps {
    std::function<QCoro::Task<void>()> setUpFirebase;
    std::function<QCoro::Task<void>()> recoverStore;
    // Absent reads as false (never completed, never asked); Failed is read again.
    std::function<QCoro::Task<ReadResult<bool>>()> readOnboardingComplete;
    std::function<QCoro::Task<ReadResult<bool>>()> readConsentDialogShown;
    std::vector<Service> services; // in start-up order
    // Starts reading the stored conversations while the services initialise
    // (a later launch: onboarding done).
    std::function<void()> readHistoryAhead;
    std::function<void()> startAppState;
    // What a return to the foreground refreshes.
    std::function<void()> onAppResume;
  };

  struct Config {
    // The crash-report configuration that step 1 initialises; none: one of
    // its own.
    std::shared_ptr<SentryConfig> sentry;
    std::shared_ptr<CrashReporter> crashReporter;
    // Where the consent is read and stored.
    std::shared_ptr<KeyValueStore> consentStore;
    EnvironmentConfig environment;
    // The crash client's transport; none: one of its own.
    std::shared_ptr<HttpClient> crashHttp;
    // Tests: the crash client's sampling dice (a value in [0, 1)).
    std::function<double()> crashRandom;
    // The host's messenger (outlives this object); none: no launch-at-login client.
    BinaryMessenger *messenger = nullptr;
    // Whose errors the global error handler reports; none: not installed.
    QQmlEngine *engine = nullptr;
    // Whose activation after a first one counts as a return to the foreground.
    QWindow *window = nullptr;
    // Whose changes the crash reports' user context follows.
    QPointer<AppState> appState;
    // What the flags' read retries wait on (outlives the sequence); none:
    // the installed timers.
    Timers *timers = nullptr;
    Steps steps;

    // Every step from the composition root, which must outlive the sequence.
    static Config fromServices(AppServices &services);
  };

  explicit StartupSequence(Config config, QObject *parent = nullptr);
  ~StartupSequence() override;

  // Runs the sequence from the event loop (never inside this call); once.
  void start();

  Phase phase() const { return _phase; }
  bool onboardingComplete() const { return _onboardingComplete; }
  bool consentDialogShown() const { return _consentDialogShown; }
  // Each service's name and whether its initialiser succeeded, in order.
  const std::vector<std::pair<QString, bool>> &serviceOutcomes() const { return _serviceOutcomes; }
  // The same for the second parts, as each ends after the first screen.
  const std::vector<std::pair<QString, bool>> &completionOutcomes() const { return _completionOutcomes; }
  // Why start-up failed (scrubbed), and whether the failure was reported.
  const QString &failureText() const { return _failureText; }
  bool failureReported() const { return _failureReported; }

  // Set up in step 2; none without a messenger.
  const std::shared_ptr<LaunchAtLoginClient> &launchAtLogin() const { return _launchAtLogin; }
  // A page that did not build: reported like every UI error. True when the
  // report may leave (reporting enabled and consented).
  bool reportViewFailure(const QString &page, const QString &error);

  // A flag read that failed is tried again now instead of at its time (the
  // user asked the keyring to unlock); nothing while no read waits.
  void readAgainNow() { _readNow = true; }

  // The consent dialog's answer: the consent (in memory at once, then
  // stored), then the flag that the question was answered.
  static QCoro::Task<void> recordConsentAnswer(std::shared_ptr<SentryConfig> sentry, bool consent);

signals:
  // The first real screen may be shown: onboarding when !onboardingComplete,
  // else home; the consent question is due when onboarding is complete and
  // !consentDialogShown.
  void firstScreenReady(bool onboardingComplete, bool consentDialogShown);
  // Start-up ended without a first screen; the error view takes its place.
  void startupFailed(const QString &errorText, bool reported);
  // Every service's second part has ended (after firstScreenReady).
  void servicesCompleted();
  // A flag read failed and will be tried again: the store's reason, and how
  // many reads in a row have failed (1 for the first).
  void storeUnreadable(const QString &reason, int failedReads);

private:
  QCoro::Task<void> _run();
  void _startCrashReporting();
  void _setUpLaunchAtLogin();
  void _installErrorHandler();
  void _finish(bool onboardingComplete, bool consentDialogShown);
  void _fail(const std::exception_ptr &error);
  static QCoro::Task<void> _firebaseStep(Steps steps, std::shared_ptr<CrashReporter> reporter, CrashSpan parent);
  // Never fails outward; true when the initialiser succeeded. Its span is a
  // child of parent (none while parent does not record).
  static QCoro::Task<bool> _initializeService(Service service, std::shared_ptr<CrashReporter> reporter, CrashSpan parent);
  // The flag's value once a read answers (absent: false); none when the
  // sequence went meanwhile.
  QCoro::Task<std::optional<bool>> _readFlag(std::function<QCoro::Task<ReadResult<bool>>()> read, QString name);

  Config _config;
  Phase _phase = Phase::idle;
  bool _onboardingComplete = false;
  bool _consentDialogShown = false;
  std::vector<std::pair<QString, bool>> _serviceOutcomes;
  std::vector<std::pair<QString, bool>> _completionOutcomes;
  QString _failureText;
  bool _failureReported = false;
  bool _readNow = false;
  std::shared_ptr<LaunchAtLoginClient> _launchAtLogin;
  QmlErrorReporter *_errorReporter = nullptr;
};

} // namespace orvel
