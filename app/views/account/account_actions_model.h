#pragma once
// The settings page's account actions: the e-mail linking card (send a code,
// verify it), "Download My Data" and "Delete My Account". Alerts go through
// AlertDialogs and are awaited. A flow that outlives the page goes on as far
// as it must (an export still writes its file; a deletion past its server
// step still clears and deletes) but touches nothing of the page and shows
// nothing once the model is gone.
#include "models/user_settings.h"
#include "views/account/account_data_owner.h"
#include "views/account/account_operations.h"
#include "views/account/alert_dialogs.h"
#include "views/account/local_data_store.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class Timers;

class AccountActionsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the settings page's model")
  Q_PROPERTY(bool linked READ linked NOTIFY changed)
  Q_PROPERTY(QString linkedEmail READ linkedEmail NOTIFY changed)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(bool confirmedPermanent READ confirmedPermanent WRITE setConfirmedPermanent NOTIFY changed)
  Q_PROPERTY(bool codeSent READ codeSent NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
  Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
  Q_PROPERTY(QString codePrompt READ codePrompt NOTIFY changed)

public:
  struct Dependencies {
    std::shared_ptr<AccountOperations> account;
    std::shared_ptr<LocalDataStore> store;
    std::shared_ptr<AccountDataOwner> dataOwner;
    // What an export's file is stamped from (outlives the model); none:
    // the installed timers.
    Timers *timers = nullptr;
  };
  // Hands a settings change back to the page (the linked e-mail).
  using SettingsUpdate = std::function<void(const UserSettings::Changes &)>;

  // The dialogs must outlive the model.
  AccountActionsModel(Dependencies dependencies, AlertDialogs &dialogs, SettingsUpdate updateSettings, QObject *parent = nullptr);

  bool linked() const;
  QString linkedEmail() const;
  QString email() const { return _email; }
  void setEmail(const QString &email);
  QString code() const { return _code; }
  void setCode(const QString &code);
  bool confirmedPermanent() const { return _confirmedPermanent; }
  void setConfirmedPermanent(bool confirmed);
  bool codeSent() const { return _codeSent; }
  bool busy() const { return _busy; }
  bool exporting() const { return _exporting; }
  QString emailError() const { return _emailError.value_or(QString()); }
  QString codePrompt() const;

  Q_INVOKABLE void sendVerificationCode();
  Q_INVOKABLE void verifyAndLinkEmail();
  Q_INVOKABLE void useDifferentEmail();
  Q_INVOKABLE void exportUserData();
  Q_INVOKABLE void deleteAccount();

  // The failure's text for the user: every "Exception: " removed.
  static QString userText(const std::exception_ptr &error);

signals:
  void changed();
  // The account is gone: show the onboarding screen with nothing behind it.
  void accountDeleted();

private:
  QCoro::Task<void> _sendVerificationCode();
  QCoro::Task<void> _verifyAndLinkEmail();
  QCoro::Task<void> _exportUserData();
  QCoro::Task<void> _deleteAccount();
  void _setBusy(bool busy);
  void _setError(std::optional<QString> error);

  Dependencies _deps;
  AlertDialogs &_dialogs;
  SettingsUpdate _updateSettings;
  QString _email;
  QString _code;
  bool _confirmedPermanent = false;
  bool _codeSent = false;
  bool _busy = false;
  bool _exporting = false;
  bool _deleting = false;
  std::optional<QString> _emailError;
};

} // namespace orvel
