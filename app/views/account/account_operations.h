#pragma once
// The account service as the settings page uses it: the linked e-mail, the
// two linking steps, the data export and the deletion. Every failure throws
// an exception whose text is meant for the user. AuthAccountOperations
// implements it over AuthService; tests fake it.
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace orvel {

class AccountOperations : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  virtual std::optional<QString> linkedEmail() const = 0;
  virtual bool isEmailVerified() const = 0;

  virtual QCoro::Task<void> sendVerificationCode(QString address) = 0;
  virtual QCoro::Task<void> verifyAndLinkEmail(QString address, QString code) = 0;
  // The "data" object of the export, keys in the order received.
  virtual QCoro::Task<Json> exportUserData() = 0;
  virtual QCoro::Task<void> deleteServerData() = 0;
  virtual QCoro::Task<void> deleteAccount() = 0;
  virtual QCoro::Task<void> signInAnonymously() = 0;

signals:
  // The linked e-mail or its verified flag changed.
  void changed();
};

} // namespace orvel
