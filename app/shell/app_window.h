#pragma once
// The window's content over the composition root: the adapters that show
// the application state to the screens, the models of the home screen, the
// model picker and attaching, and the root view that switches between the
// starting page, onboarding, home and the error view. Made once by the
// library's entry as a child of the view's engine, which the view deletes
// after its items: the screens' models go first, the services they show
// last.
#include "models/ai_service_type.h"

#include <QObject>
#include <QPointer>
#include <QQuickView>

#include <memory>
#include <optional>

class QQmlEngine;
class QQuickView;

namespace orvel {

class AppServices;
class BinaryMessenger;
class ConsentDialogModel;
class ErrorViewModel;
class StartupSequence;
class AppState;
class AppStateAttachmentSender;
class AppStateChat;
class AppStateConversations;
class AppStatePickerHost;
class AttachmentController;
class HomeScreenModel;
class ModelPickerLauncher;
class OnboardingModel;
class SettingsScreenModel;
class LaunchAtLoginClient;
class AppStateSettingsSource;
class AppStateDataOwner;
class QmlAttachmentDialogs;
class RootViewModel;
class SaveFailureNotice;
class StartingPageModel;
class Theme;

class AppWindow : public QObject {
  Q_OBJECT

public:
  AppWindow(std::unique_ptr<AppServices> services, QQmlEngine &engine, QObject *parent = nullptr);
  ~AppWindow() override;

  // Puts the root view into the view; "" on success, else why it failed.
  QString show(QQuickView &view);
  // Runs the start-up sequence once the starting page is on screen; the
  // first real screen (onboarding or home, or the error view) follows it.
  // The messenger is the host's and outlives this object.
  void start(QQuickView &view, BinaryMessenger *messenger);

  RootViewModel &root() const { return *_root; }
  AppState &state() const { return _state; }
  AppServices &services() const { return *_services; }

private:
  void _onStateChanged();
  void _showHistoryUnavailable();
  // Onboarding is done (or was): home, with the state loaded anew when an
  // account deletion had reset it.
  void _showHome();
  OnboardingModel *_makeOnboarding();
  SettingsScreenModel *_makeSettings();

  std::unique_ptr<AppServices> _services; // outlives everything below
  AppState &_state;
  // The engine's singleton, which the engine may end before this window.
  QPointer<Theme> _theme;
  std::unique_ptr<AppStateChat> _chat;
  std::unique_ptr<AppStateConversations> _conversations;
  std::unique_ptr<AppStatePickerHost> _pickerHost;
  std::shared_ptr<AppStateAttachmentSender> _attachmentSender;
  std::shared_ptr<QmlAttachmentDialogs> _attachmentDialogs;
  std::unique_ptr<HomeScreenModel> _home;
  std::unique_ptr<SaveFailureNotice> _saveFailureNotice;
  std::unique_ptr<ModelPickerLauncher> _picker;
  std::unique_ptr<AttachmentController> _attachments;
  std::optional<AIServiceType> _attachmentsServiceType;
  bool _attachmentsServiceSet = false;
  StartingPageModel *_starting = nullptr; // a child
  ConsentDialogModel *_consent = nullptr; // a child
  ErrorViewModel *_errorView = nullptr;   // a child
  StartupSequence *_startup = nullptr;    // a child
  BinaryMessenger *_messenger = nullptr;  // the host's
  bool _reloadState = false;              // the account was deleted: load anew on home
  bool _homePending = false;              // home shows once the state is loaded
  QString _keptAsideShown;                // the kept-aside record already told about
  std::optional<bool> _consentPending;    // whether the consent question was shown before
  QPointer<QQuickView> _window;
  std::shared_ptr<LaunchAtLoginClient> _launchAtLogin;
  std::shared_ptr<AppStateSettingsSource> _settingsSource;
  std::shared_ptr<AppStateDataOwner> _dataOwner;
  RootViewModel *_root = nullptr; // a child
};

} // namespace orvel
