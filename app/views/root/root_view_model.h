#pragma once
// What the window shows at its root: the starting page until the state is
// loaded, then onboarding or home, or the error view when start-up failed;
// and the models of the pages and sheets that live as long as the window.
// The window's owner (the shell) makes it and sets what it has.
#include "views/attachments/attachment_controller.h"
#include "views/attachments/qml_attachment_dialogs.h"
#include "views/help/help_screen_model.h"
#include "views/home/home_screen_model.h"
#include "views/onboarding/onboarding_model.h"
#include "views/settings/settings_screen_model.h"
#include "views/picker/model_picker_launcher.h"
#include "views/starting_page_model.h"
#include "views/startup/consent_dialog_model.h"
#include "views/startup/error_view_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvel {

class RootViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the window's owner")
  Q_PROPERTY(QString page READ page NOTIFY pageChanged)
  Q_PROPERTY(orvel::StartingPageModel *starting READ starting CONSTANT)
  Q_PROPERTY(orvel::ConsentDialogModel *consent READ consent CONSTANT)
  Q_PROPERTY(orvel::ErrorViewModel *errorView READ errorView CONSTANT)
  Q_PROPERTY(orvel::HomeScreenModel *home READ home NOTIFY modelsChanged)
  Q_PROPERTY(orvel::ModelPickerLauncher *picker READ picker NOTIFY modelsChanged)
  Q_PROPERTY(orvel::AttachmentController *attachments READ attachments NOTIFY modelsChanged)
  Q_PROPERTY(orvel::QmlAttachmentDialogs *attachmentDialogs READ attachmentDialogs NOTIFY modelsChanged)

public:
  // The pages the root can show.
  static inline const QString kStarting = QStringLiteral("starting");
  static inline const QString kOnboarding = QStringLiteral("onboarding");
  static inline const QString kHome = QStringLiteral("home");
  static inline const QString kError = QStringLiteral("error");

  // The three live as long as this object.
  RootViewModel(StartingPageModel *starting, ConsentDialogModel *consent, ErrorViewModel *errorView, QObject *parent = nullptr);

  QString page() const { return _page; }
  void setPage(const QString &page);

  StartingPageModel *starting() const { return _starting; }
  ConsentDialogModel *consent() const { return _consent; }
  ErrorViewModel *errorView() const { return _errorView; }
  HomeScreenModel *home() const { return _home; }
  ModelPickerLauncher *picker() const { return _picker; }
  AttachmentController *attachments() const { return _attachments; }
  QmlAttachmentDialogs *attachmentDialogs() const { return _attachmentDialogs; }

  struct HomeModels {
    HomeScreenModel *home = nullptr;
    ModelPickerLauncher *picker = nullptr;
    AttachmentController *attachments = nullptr;
    QmlAttachmentDialogs *attachmentDialogs = nullptr;
  };
  void setHomeModels(HomeModels models);

  // Makes the model of a page pushed on the stack; the page hands it back
  // to release() when it goes. The factories' models are owned by this
  // object until then.
  struct ScreenFactories {
    std::function<OnboardingModel *()> onboarding;
    std::function<HelpScreenModel *()> help;
    std::function<SettingsScreenModel *()> settings;
  };
  void setScreenFactories(ScreenFactories factories) { _factories = std::move(factories); }
  Q_INVOKABLE orvel::OnboardingModel *makeOnboarding();
  Q_INVOKABLE orvel::HelpScreenModel *makeHelp();
  Q_INVOKABLE orvel::SettingsScreenModel *makeSettings();
  // The page of the model is gone: the model goes once the event loop is back.
  Q_INVOKABLE void release(QObject *model);

  // Links from pages open only over https; true when handed to the desktop.
  Q_INVOKABLE bool openLink(const QString &address);

signals:
  void pageChanged();
  void modelsChanged();

private:
  QObject *_adopt(QObject *model);

  ScreenFactories _factories;
  QString _page = kStarting;
  QPointer<StartingPageModel> _starting;
  QPointer<ConsentDialogModel> _consent;
  QPointer<ErrorViewModel> _errorView;
  QPointer<HomeScreenModel> _home;
  QPointer<ModelPickerLauncher> _picker;
  QPointer<AttachmentController> _attachments;
  QPointer<QmlAttachmentDialogs> _attachmentDialogs;
};

} // namespace orvel
