/*
 * Builds the window's adapters and models over the application state, wires their signals and
 * decides which root page shows. The constructor makes the adapters first, then the home, picker
 * and attachment models that refer to them, then the startup-side models and the root view model.
 * _onStateChanged runs at the end of the constructor and after every state change. It brings the
 * theme, the feedback user, the kept-aside notice, the pending switch to home and the attachment
 * sheet's service in line with the state. start() runs the startup sequence only on its first
 * call. Its firstScreenReady handler either shows onboarding or marks home as pending until the
 * state is initialized.
 */
#include "shell/app_window.h"

#include "orvel_build_settings.h"
#include "core/timers.h"
#include "providers/app_state.h"
#include "services/attachments/image_vision_service.h"
#include "shell/app_state_attachment_sender.h"
#include "shell/app_state_chat.h"
#include "shell/app_state_conversations.h"
#include "shell/app_state_data_owner.h"
#include "shell/kept_aside_notice.h"
#include "shell/app_state_picker_host.h"
#include "shell/app_state_settings_source.h"
#include "shell/auth_account_operations.h"
#include "shell/client_launch_at_login.h"
#include "shell/save_failure_notice.h"
#include "shell/secure_local_data_store.h"
#include "shell/secure_onboarding_store.h"
#include "shell/sentry_crash_consent.h"
#include "platform/host_channels/launch_at_login_client.h"
#include "startup/app_services.h"
#include "startup/startup_sequence.h"
#include "views/attachments/attachment_controller.h"
#include "views/attachments/qml_attachment_dialogs.h"
#include "views/home/home_screen_model.h"
#include "views/media/media_access.h"
#include "views/picker/model_picker_launcher.h"
#include "views/qml_module.h"
#include "views/root/root_view_model.h"
#include "views/starting_page_model.h"
#include "views/return_presses_buttons.h"
#include "views/startup/consent_dialog_model.h"
#include "views/startup/error_view_model.h"
#include "views/startup/first_frame.h"
#include "views/https_link_opener.h"
#include "views/startup/screen_milestones.h"
#include "views/theme.h"

#include <QDesktopServices>
#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QQuickView>
#include <QUrl>

namespace orvel {

namespace {

// The feedback sheet hands over only its own mail address.
bool openMail(const QUrl &url) { return url.scheme() == QLatin1String("mailto") && QDesktopServices::openUrl(url); }

} // namespace

AppWindow::AppWindow(std::unique_ptr<AppServices> owned, QQmlEngine &engine, QObject *parent)
    : QObject(parent), _services(std::move(owned)), _state(_services->appState()) {
  AppServices &services = *_services;
  registerQmlModule(engine);
  const auto &fal = services.serviceFactoryContext().fal;
  // Media access is installed on the engine behind a guard over the services' media roots and the
  // media hosts of fal. The returned object then gets the shared timers.
  installMediaAccess(engine, MediaAccessGuard(services.mediaRoots(), fal.mediaHosts))->setTimers(services.timers());
  // _theme is a QPointer, so _onStateChanged checks it before each use.
  _theme = Theme::of(engine);
  // The state's flags (loading, sending, the error text) for bindings; the
  // screens go through their own models for everything else.
  static bool registered = false;
  // The static flag registers the singleton once per process, so a second AppWindow would leave
  // QML bound to the first window's state.
  if (!registered) {
    registered = true;
    qmlRegisterSingletonInstance("Orvel", 1, 0, "AppState", &_state);
  }

  // The adapters are made before the models below, which keep references to them; the destructor
  // resets those models before the adapters go.
  _chat = std::make_unique<AppStateChat>(_state);
  _conversations = std::make_unique<AppStateConversations>(_state);
  _pickerHost = std::make_unique<AppStatePickerHost>(_state);
  _attachmentSender = std::make_shared<AppStateAttachmentSender>(_state);
  _attachmentDialogs = std::make_shared<QmlAttachmentDialogs>();
  // Home gets the conversations and chat adapters, the shared timers, the support address from the
  // build settings, and openMail, which opens only mailto links.
  _home = std::make_unique<HomeScreenModel>(*_conversations, *_chat, services.timers(), QString::fromUtf8(build::kSupportEmail),
                                            openMail);
  ModelPickerOptions pickerOptions;
  pickerOptions.timers = &services.timers();
  // pickerOptions holds a pointer to the services' timers, which live as long as _services.
  _picker = std::make_unique<ModelPickerLauncher>(*_pickerHost, services.keyValueStore(), pickerOptions);
  // One dialogs object serves both the image vision service and the controller.
  _attachments = std::make_unique<AttachmentController>(std::make_shared<ImageVisionService>(_attachmentDialogs),
                                                        _attachmentDialogs, _attachmentSender);
  _attachments->setMounted(true);

  NoticeBarModel &notices = *_home->notices();
  AttachmentController *attachments = _attachments.get();
  // Each controller notice becomes a notice-bar entry. A duration of zero or less falls back to
  // 4000 ms, so durationMs 0 gives a 4 s notice. A non-empty action text adds a button that opens
  // the document conversion guide.
  connect(attachments, &AttachmentController::notice, this,
          [&notices, attachments](const QString &text, const QString &kind, int durationMs, const QString &action) {
            NoticeBarModel::Notice notice;
            notice.text = text;
            notice.kind = NoticeBarModel::kindNamed(kind);
            notice.duration = std::chrono::milliseconds(durationMs > 0 ? durationMs : 4000);
            if (!action.isEmpty()) {
              notice.actionText = action;
              // The notice can outlive the controller, which the destructor resets first; the
              // QPointer then makes the action do nothing.
              QPointer<AttachmentController> target(attachments);
              notice.action = [target] {
                if (target) target->showDocConversionGuide();
              };
            }
            notices.show(std::move(notice));
          });
  // A ready attachment becomes the composer's pending attachment on the home model.
  connect(attachments, &AttachmentController::attachmentReady, this,
          [this](const MessageAttachment &attachment) { _home->composer()->setPendingAttachment(attachment); });

  // These are QObject children of the window. The destructor deletes the consent model and the
  // root itself; the starting page and error view are left to QObject.
  _starting = new StartingPageModel(this);
  // The consent answer is recorded against a value captured from services.sentryConfig() when the
  // model is made.
  _consent = new ConsentDialogModel(ConsentDialogModel::Config{[sentry = services.sentryConfig()](bool consent) {
                                                                 return StartupSequence::recordConsentAnswer(sentry, consent);
                                                               },
                                                               services.environment().privacyPolicyUrl(), HttpsLinkOpener(),
                                                               &services.timers()},
                                    this);
  _errorView = new ErrorViewModel(this);
  _root = new RootViewModel(_starting, _consent, _errorView, this);
  // The root gets the home-side models as raw pointers; they stay owned by this window.
  _root->setHomeModels({_home.get(), _picker.get(), _attachments.get(), _attachmentDialogs.get()});
  _settingsSource = std::make_shared<AppStateSettingsSource>(_state);
  _dataOwner = std::make_shared<AppStateDataOwner>(_state);
  // Each factory call makes a new model; the help screen needs nothing from the window.
  _root->setScreenFactories(
      {[this] { return _makeOnboarding(); }, [] { return new HelpScreenModel(); }, [this] { return _makeSettings(); }});
  connect(&_state, &AppState::changed, this, &AppWindow::_onStateChanged);
  // A refused send tells why, whoever sent it (the composer, an attachment).
  connect(&_state, &AppState::sendRefused, this,
          [&notices](const QString &text) { notices.show(text, NoticeBarModel::Kind::warning); });
  // This fires on every failed read, so _showHistoryUnavailable itself skips a notice that is
  // already showing.
  connect(&_state, &AppState::historyReadFailed, this, &AppWindow::_showHistoryUnavailable);
  // Beside "history unavailable": a failed write shows until one succeeds.
  _saveFailureNotice = std::make_unique<SaveFailureNotice>(_state, notices);
  // This first sync makes the theme, feedback user and attachment service match the state before
  // any change arrives.
  _onStateChanged();
}

void AppWindow::_showHistoryUnavailable() {
  NoticeBarModel &notices = *_home->notices();
  // The text follows historyKeepsRun. When it is true the notice says new conversations are kept
  // and merged later; when false it says they cannot be saved.
  const QString text = _state.historyKeepsRun()
                           ? QStringLiteral("Your saved conversations could not be read. New conversations are kept and "
                                            "added to them once they can be read.")
                           : QStringLiteral("Your saved conversations could not be read, and new conversations cannot be "
                                            "saved until they can.");
  // Once per failure of a read: while one shows, the retries add none.
  if (notices.visible() && notices.text() == text) return;
  NoticeBarModel::Notice notice;
  notice.text = text;
  notice.kind = NoticeBarModel::Kind::warning;
  // A 15 s warning with Retry. The action holds a QPointer, so a Retry pressed after the state is
  // gone does nothing.
  notice.duration = std::chrono::seconds(15);
  notice.actionText = QStringLiteral("Retry");
  QPointer<AppState> state(&_state);
  notice.action = [state] {
    if (state) state->retryHistoryLoad();
  };
  notices.show(std::move(notice));
}

AppWindow::~AppWindow() {
  // The picker and the attachment controller hold on to the adapters, and
  // a closing picker may still store through the state.
  _attachments.reset();
  _picker.reset();
  // SaveFailureNotice holds a reference to home's notice bar, so it is reset before home.
  _saveFailureNotice.reset();
  _home.reset();
  // Deleted by hand because QObject deletes children only after the members, _services among them,
  // are already destroyed.
  delete _root;
  _root = nullptr;
  // Its notices run on the root's timers, which go with _services.
  delete _consent;
  _consent = nullptr;
}

void AppWindow::_onStateChanged() {
  const UserSettings &settings = _state.settings();
  // Without this check, a theme singleton that the engine already ended would be dereferenced.
  if (_theme) _theme->setDarkMode(settings.isDarkMode);
  // The feedback mail names the writer once their address is verified.
  _home->feedback()->setUser(settings.linkedEmail, settings.isEmailVerified);
  // keptAsideNotice gives one sentence per record. A text equal to the last one shown is not shown
  // again, and an empty text leaves _keptAsideShown as it is, so the same records are reported
  // once.
  const QString aside = keptAsideNotice(_state.historyKeptAside());
  if (!aside.isEmpty() && aside != _keptAsideShown) {
    _keptAsideShown = aside;
    _home->notices()->show(aside, NoticeBarModel::Kind::warning, std::chrono::seconds(12));
  }
  // Home shows on the first change that finds the state initialized while home is pending.
  if (_homePending && _state.isInitialized()) {
    _homePending = false;
    _root->setPage(RootViewModel::kHome);
    // The consent question is asked only when firstScreenReady recorded both a window and a value;
    // the value is whether the dialog was already shown during startup.
    if (_window && _consentPending) _consent->askAfterNextFrame(*_window, true, *_consentPending);
    // It is cleared either way, so a later pending home set by _showHome asks nothing.
    _consentPending.reset();
  }
  // The sheet's entries depend on the model's kind only.
  const auto &service = _state.currentService();
  const std::optional<AIServiceType> type = service ? std::optional<AIServiceType>(service->type()) : std::nullopt;
  // _attachmentsServiceSet forces the first call through even when there is no service, because an
  // empty type equals the initial empty _attachmentsServiceType. After that, a switch between two
  // models of the same type is skipped.
  if (type != _attachmentsServiceType || !_attachmentsServiceSet) {
    _attachmentsServiceSet = true;
    _attachmentsServiceType = type;
    // The controller gets its own AIService value, or nullopt when no service is current.
    _attachments->setCurrentService(service ? std::optional<AIService>(*service) : std::nullopt);
  }
}

OnboardingModel *AppWindow::_makeOnboarding() {
  // Each onboarding model gets a new secure store over the sentry config, and its completion leads
  // to _showHome.
  auto *model =
      new OnboardingModel(std::make_shared<SecureOnboardingStore>(_services->sentryConfig()),
                          _services->environment().privacyPolicyUrl(), HttpsLinkOpener::desktopOpener(), _services->timers());
  connect(model, &OnboardingModel::completed, this, &AppWindow::_showHome);
  return model;
}

SettingsScreenModel *AppWindow::_makeSettings() {
  // The launch-at-login client is made once and kept, taken from the startup sequence when there
  // is one, else made over the host messenger. With neither, settings get no launch-at-login
  // control.
  if (!_launchAtLogin && _startup) _launchAtLogin = _startup->launchAtLogin();
  if (!_launchAtLogin && _messenger) _launchAtLogin = std::make_shared<LaunchAtLoginClient>(*_messenger);
  SettingsScreenModel::Dependencies deps;
  deps.settings = _settingsSource;
  if (_launchAtLogin) deps.launchAtLogin = std::make_shared<ClientLaunchAtLogin>(_launchAtLogin);
  deps.crashConsent = std::make_shared<SentryCrashConsent>(_services->sentryConfig());
  // Account deletion works through the auth service, a local store over the media folders and the
  // shared data owner, which resets the state.
  deps.account.account = std::make_shared<AuthAccountOperations>(_services->authService());
  deps.account.store = std::make_shared<SecureLocalDataStore>(_services->mediaFolders());
  deps.account.dataOwner = _dataOwner;
  deps.privacyPolicyUrl = _services->environment().privacyPolicyUrl();
  deps.termsUrl = _services->environment().termsOfUseUrl();
  deps.opener = HttpsLinkOpener::desktopOpener();
  auto *model = new SettingsScreenModel(std::move(deps), _services->timers());
  // Onboarding with the stack cleared; the settings page goes with the stack.
  connect(model, &SettingsScreenModel::accountDeleted, this, [this] {
    // _reloadState makes the next _showHome load the reset state again.
    _reloadState = true;
    _root->setPage(RootViewModel::kOnboarding);
  });
  return model;
}

void AppWindow::_showHome() {
  // The first start's load is already running; only a reset state loads again.
  if (_reloadState && !_state.isDisposed()) {
    _reloadState = false;
    QPointer<AppState> state(&_state);
    // The load runs as a coroutine that is invoked at once and never awaited; it checks the
    // QPointer before it starts, so a destroyed state is not touched.
    [](QPointer<AppState> state) -> QCoro::Task<void> {
      if (state) co_await state->initialize();
    }(state);
  }
  // If the state is already loaded, home shows at once.
  if (_state.isInitialized()) {
    _root->setPage(RootViewModel::kHome);
    return;
  }
  // The starting page until the state is in (onboarding answered the
  // consent question itself).
  _root->setPage(RootViewModel::kStarting);
  // _onStateChanged switches to home on the first change that finds the state initialized; no
  // consent question is asked on this path.
  _homePending = true;
  _consentPending.reset();
}

void AppWindow::start(QQuickView &view, BinaryMessenger *messenger) {
  // Any call after the first does nothing.
  if (_startup) return;
  _messenger = messenger;
  // The sequence's config comes from the services, plus the host messenger, the view's engine and
  // the view itself. The sequence is a child of the window.
  auto steps = StartupSequence::Config::fromServices(*_services);
  steps.messenger = messenger;
  steps.engine = view.engine();
  steps.window = &view;
  _startup = new StartupSequence(std::move(steps), this);
  QPointer<QQuickView> window(&view);
  if (ScreenMilestones::requested()) {
    // The benchmark's marks: the first onboarding page, and a usable home
    // (the stored history in, the message field taking the keys).
    RootViewModel *root = _root;
    AppState *state = &_state;
    QQuickView *shown = &view;
    // The milestones object is a child of the window, and each mark is a predicate over the root
    // page, the state and the focused item.
    new ScreenMilestones(view,
                         {{"onboarding", [root] { return root->page() == RootViewModel::kOnboarding; }},
                          {"home",
                           [root, state, shown] {
                             return root->page() == RootViewModel::kHome && state->isInitialized() &&
                                    ScreenMilestones::focusedItemName(*shown) == QLatin1String("messageField");
                           }}},
                         this);
  }
  connect(_startup, &StartupSequence::firstScreenReady, this, [this, window](bool onboardingComplete, bool consentDialogShown) {
    // Onboarding shows at once; otherwise home waits on the state, and the consent flag and window
    // are kept for _onStateChanged.
    if (!onboardingComplete) {
      _root->setPage(RootViewModel::kOnboarding);
      return;
    }
    // Home once the stored state is in: its model, conversations and
    // theme, never a light "Select AI" frame first.
    _homePending = true;
    _consentPending = {consentDialogShown};
    _window = window;
    // Called directly in case the state was already initialized before this signal arrived.
    _onStateChanged();
  });
  // Any startup failure ends on the error view, which is told whether the failure was reported.
  connect(_startup, &StartupSequence::startupFailed, this, [this](const QString &, bool reported) {
    _errorView->setReported(reported);
    _root->setPage(RootViewModel::kError);
  });
  // A store that still does not read at the second try (a locked keyring):
  // the starting page says so, and its Unlock asks again at once.
  connect(_startup, &StartupSequence::storeUnreadable, _starting, [this](const QString &reason, int failedReads) {
    // A count of 1 shows nothing; 2 or more shows the reason.
    if (failedReads >= 2) _starting->showStoreUnreadable(reason);
  });
  // The connection's context is the startup sequence, so Unlock stops reaching it once the
  // sequence is gone.
  connect(_starting, &StartingPageModel::unlockRequested, _startup, [this] { _startup->readAgainNow(); });
  StartupSequence *startup = _startup;
  // The sequence starts only after the view's next frame, so the starting page is on screen first;
  // the sequence is also passed as the context.
  runAfterNextFrame(view, _startup, _services->timers(), [startup] { startup->start(); });
}

QString AppWindow::show(QQuickView &view) {
  // One ReturnPressesButtons per view: a new one is made only when the view has no such direct
  // child.
  if (!view.findChild<ReturnPressesButtons *>(QString(), Qt::FindDirectChildrenOnly)) new ReturnPressesButtons(view);
  // The root model is passed as the "model" property of RootView.qml, and setRootPage's result is
  // returned as it is.
  return setRootPage(view, QStringLiteral("RootView.qml"), {{QStringLiteral("model"), QVariant::fromValue(_root)}});
}

} // namespace orvel
