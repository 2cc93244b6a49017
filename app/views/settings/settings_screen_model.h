#pragma once
// The settings page: the user settings as the application state holds them
// (followed while the page is open), each change handed back as the fields
// it changed; launch at login (read first, turned back when a change
// fails); crash-report consent; the legal pages over https only; and the
// account actions.
#include "core/timers.h"
#include "views/account/account_actions_model.h"
#include "views/account/qml_alert_dialogs.h"
#include "views/home/notice_bar_model.h"
#include "views/https_link_opener.h"
#include "views/settings/crash_report_consent.h"
#include "views/settings/launch_at_login_control.h"
#include "views/settings/settings_source.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvel {

class SettingsScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made over the application state")
  Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY changed)
  Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY changed)
  Q_PROPERTY(bool multipleAnswersMode READ multipleAnswersMode WRITE setMultipleAnswersMode NOTIFY changed)
  Q_PROPERTY(bool highlightSyntax READ highlightSyntax WRITE setHighlightSyntax NOTIFY changed)
  Q_PROPERTY(bool showPromptOptions READ showPromptOptions WRITE setShowPromptOptions NOTIFY changed)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY changed)
  Q_PROPERTY(bool launchSwitchEnabled READ launchSwitchEnabled NOTIFY changed)
  Q_PROPERTY(QString launchError READ launchError NOTIFY changed)
  Q_PROPERTY(bool crashReporting READ crashReporting WRITE setCrashReporting NOTIFY changed)
  Q_PROPERTY(orvel::NoticeBarModel *notices READ notices CONSTANT)
  Q_PROPERTY(orvel::AccountActionsModel *account READ account CONSTANT)
  Q_PROPERTY(orvel::QmlAlertDialogs *dialogs READ dialogs CONSTANT)

public:
  static constexpr int kMinFontSize = 12;
  static constexpr int kMaxFontSize = 24;

  struct Dependencies {
    std::shared_ptr<SettingsSource> settings;
    std::shared_ptr<LaunchAtLoginControl> launchAtLogin;
    std::shared_ptr<CrashReportConsent> crashConsent;
    AccountActionsModel::Dependencies account;
    QString privacyPolicyUrl;
    QString termsUrl;
    HttpsLinkOpener::UrlOpener opener;
  };

  // The timers must outlive the model. Starts reading launch at login.
  SettingsScreenModel(Dependencies dependencies, Timers &timers, QObject *parent = nullptr);

  const UserSettings &currentSettings() const { return _current; }
  bool darkMode() const { return _current.isDarkMode; }
  void setDarkMode(bool on);
  double fontSize() const { return _current.fontSize; }
  // Whole sizes from 12 to 24; a move over several steps hands back each
  // size on the way.
  void setFontSize(double size);
  bool multipleAnswersMode() const { return _current.multipleAnswersMode; }
  void setMultipleAnswersMode(bool on);
  bool highlightSyntax() const { return _current.highlightSyntax; }
  void setHighlightSyntax(bool on);
  bool showPromptOptions() const { return _current.showPromptOptions; }
  void setShowPromptOptions(bool on);

  bool launchAtLogin() const { return _launchAtLogin; }
  void setLaunchAtLogin(bool on);
  bool launchSwitchEnabled() const { return !_launchLoading && !_launchChanging; }
  QString launchError() const { return _launchError.value_or(QString()); }

  bool crashReporting() const;
  void setCrashReporting(bool on);

  NoticeBarModel *notices() { return &_notices; }
  AccountActionsModel *account() { return &_account; }
  QmlAlertDialogs *dialogs() { return &_dialogs; }

  Q_INVOKABLE void openPrivacyPolicy();
  Q_INVOKABLE void openTerms();
  // The back button.
  Q_INVOKABLE void back() { emit closeRequested(); }

  // Puts the changes over the shown settings and hands them back without
  // waiting.
  void updateSettings(const UserSettings::Changes &changes);

signals:
  void changed();
  // Close this page (pop it).
  void closeRequested();
  // The account was deleted: show the onboarding screen with nothing behind it.
  void accountDeleted();

private:
  QCoro::Task<void> _readLaunchState();
  QCoro::Task<void> _changeLaunchState(bool on);
  QCoro::Task<void> _changeConsent(bool on);
  void _followSource();
  void _openLink(const QString &address);

  Dependencies _deps;
  HttpsLinkOpener _links;
  UserSettings _current;
  NoticeBarModel _notices;
  // Before the account model, which shows its alerts here.
  QmlAlertDialogs _dialogs;
  AccountActionsModel _account;
  bool _launchAtLogin = false;
  bool _launchLoading = true;
  bool _launchChanging = false;
  std::optional<QString> _launchError;
};

} // namespace orvel
