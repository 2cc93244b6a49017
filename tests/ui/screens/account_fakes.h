/*
 * Test doubles for what the account actions call: an account service, a local store, a data owner
 * and dialogs. The first three take the same CallLog, so a test reads the order of calls across
 * all of them from one list. Each fake appends its entry before it decides whether to fail, so
 * failed calls still show in the log. Tests steer each outcome through public fields set before
 * the call. A Gate holds a coroutine partway through a call until the test opens it.
 */
#pragma once
// Fakes of what the account actions talk to, all writing one shared log of
// the calls made, in order.
#include "core/errors.h"
#include "platform/firebase/firebase_auth_exception.h"
#include "views/account/account_data_owner.h"
#include "views/account/account_operations.h"
#include "views/account/alert_dialogs.h"
#include "views/account/local_data_store.h"

#include <QCoro/QCoroSignal>
#include <QMap>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace orvel::test {

using CallLog = std::shared_ptr<QStringList>;

// Holds a call until opened.
class Gate : public QObject {
  Q_OBJECT

public:
  // isOpen is set before the signal is emitted. A wait() that starts after open() returns at once,
  // and waits already suspended resume on the signal.
  void open() {
    isOpen = true;
    emit opened();
  }
  // isOpen is checked only once, on entry. After that the coroutine resumes only on the next
  // opened signal.
  QCoro::Task<void> wait() {
    if (!isOpen) co_await qCoro(this, &Gate::opened);
  }
  bool isOpen = false;

signals:
  void opened();
};

// linked and verified start empty and false. They change only when verifyAndLinkEmail succeeds.
class FakeAccount : public AccountOperations {
  Q_OBJECT

public:
  explicit FakeAccount(CallLog log) : log(std::move(log)) {}

  std::optional<QString> linkedEmail() const override { return linked; }
  bool isEmailVerified() const override { return verified; }

  QCoro::Task<void> sendVerificationCode(QString address) override {
    log->append(QStringLiteral("sendVerificationCode ") + address);
    // An empty sendError means success. Any other text becomes the thrown Exception's message,
    // after the call is logged.
    if (!sendError.isEmpty()) throw Exception(sendError);
    co_return;
  }
  QCoro::Task<void> verifyAndLinkEmail(QString address, QString code) override {
    log->append(QStringLiteral("verifyAndLinkEmail %1 %2").arg(address, code));
    if (!verifyError.isEmpty()) throw Exception(verifyError);
    // This is reached only when verifyError is empty. Both fields are set before changed is
    // emitted, so listeners read the new address and the verified flag.
    linked = address;
    verified = true;
    emit changed();
    co_return;
  }
  QCoro::Task<Json> exportUserData() override {
    log->append(QStringLiteral("exportUserData"));
    if (!exportError.isEmpty()) throw Exception(exportError);
    const Json data = exported;
    co_return data;
  }
  QCoro::Task<void> deleteServerData() override {
    log->append(QStringLiteral("deleteServerData"));
    // With a gate set, the call stays pending until the test opens it. serverError is checked only
    // after that, so a failure surfaces only on release.
    if (serverGate) co_await serverGate->wait();
    if (!serverError.isEmpty()) throw Exception(serverError);
  }
  QCoro::Task<void> deleteAccount() override {
    log->append(QStringLiteral("deleteAccount"));
    // The two failure kinds throw different exception types: a plain Exception, or an auth
    // exception with code "user-not-found". This lets tests check each branch of the caller.
    if (deleteError == DeleteError::failing) throw Exception(QStringLiteral("Account deletion failed"));
    if (deleteError == DeleteError::userNotFound)
      throw FirebaseAuthException(QStringLiteral("user-not-found"),
                                  QStringLiteral("There is no user record corresponding to this identifier."));
    co_return;
  }
  QCoro::Task<void> signInAnonymously() override {
    log->append(QStringLiteral("signInAnonymously"));
    co_return;
  }

  enum class DeleteError { none, failing, userNotFound };

  CallLog log;
  std::optional<QString> linked;
  bool verified = false;
  QString sendError, verifyError, exportError, serverError;
  DeleteError deleteError = DeleteError::none;
  Json exported = Json::object();
  // The fake does not own the gate. It must outlive any deleteServerData call still waiting on it.
  Gate *serverGate = nullptr;
};

class FakeLocalStore : public LocalDataStore {
public:
  enum class Answer { cleared, refused, throws };
  explicit FakeLocalStore(CallLog log) : log(std::move(log)) {}
  QCoro::Task<bool> clearAll() override {
    log->append(QStringLiteral("clearAll"));
    // Throws a std::runtime_error rather than the Exception the other fakes use, so a caller meets
    // a second exception type.
    if (answer == Answer::throws) throw std::runtime_error("keyring gone");
    // refused returns false without throwing, so "could not clear" stays apart from "threw".
    co_return answer == Answer::cleared;
  }
  CallLog log;
  Answer answer = Answer::cleared;
};

class FakeDataOwner : public AccountDataOwner {
public:
  explicit FakeDataOwner(CallLog log) : log(std::move(log)) {}
  QCoro::Task<void> resetForAccountDeletion() override {
    log->append(QStringLiteral("resetForAccountDeletion"));
    co_return;
  }
  CallLog log;
};

// Answers each alert by its title (unlisted: the accept button) and keeps
// what was shown.
class FakeDialogs : public AlertDialogs {
public:
  QCoro::Task<bool> show(Alert alert) override {
    shown.append(alert);
    // A title missing from answers counts as accepted (true). A test lists only the dialogs it
    // wants declined.
    const bool accepted = answers.value(alert.title, true);
    co_return accepted;
  }
  // Titles come in the order the dialogs were shown, and repeats are kept.
  QStringList titles() const {
    QStringList list;
    for (const Alert &a : shown) list.append(a.title);
    return list;
  }
  QList<Alert> shown;
  QMap<QString, bool> answers;
};

} // namespace orvel::test
