#pragma once
// The installation's account: signed in anonymously at start, with an
// installation id, an optional verified e-mail address linked for
// recovery, and export and deletion of the user's data through callable
// functions. Views observe it through changed().
//
// When the stored account cannot be read (a locked keyring, a D-Bus
// time-out), the account is unavailable: nothing is signed up or written,
// accountUnavailable() holds, and onAppResume() (and the next start) read
// again. Only a store that answers "absent" gets a new anonymous account.
#include "core/json.h"
#include "core/subscription.h"
#include "platform/firebase/callable_functions.h"
#include "platform/firebase/firebase_auth.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace orvel {

class AuthService : public QObject, public std::enable_shared_from_this<AuthService> {
  Q_OBJECT
  Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY changed)
  Q_PROPERTY(QString linkedEmail READ linkedEmailText NOTIFY changed)
  Q_PROPERTY(bool emailVerified READ isEmailVerified NOTIFY changed)
  Q_PROPERTY(bool accountUnavailable READ isAccountUnavailable NOTIFY accountUnavailableChanged)

public:
  static std::shared_ptr<AuthService> create(std::shared_ptr<FirebaseAuth> auth, std::shared_ptr<CallableFunctions> functions);
  ~AuthService() override;

  // The stored account, e-mail link and installation id, then the sign-up
  // when nobody is signed in: initializeFromStore(), then
  // completeInitialization().
  QCoro::Task<void> initialize();
  // What needs no network: the stored session and its listener, the linked
  // e-mail and the installation id. Start-up waits for this alone.
  QCoro::Task<void> initializeFromStore();
  // Signs in anonymously when the store held no account (a network call;
  // its failure propagates). Nothing while the account is unavailable.
  QCoro::Task<void> completeInitialization();
  // Reads the stored account again when it was unavailable; else nothing.
  QCoro::Task<void> onAppResume();
  QCoro::Task<UserCredential> signInAnonymously();

  // Fails, writing nothing, when the stored identifier cannot be read.
  static QCoro::Task<QString> getDeviceId();
  static bool isValidEmail(const QString &address);

  QCoro::Task<bool> sendVerificationCode(QString address);
  QCoro::Task<bool> verifyAndLinkEmail(QString address, QString code);
  QCoro::Task<void> deleteServerData();
  QCoro::Task<void> deleteAccount();
  QCoro::Task<Json> exportUserData();

  // Cancels the auth-state listener.
  void dispose();

  const std::optional<FirebaseUser> &currentUser() const { return _currentUser; }
  const std::optional<QString> &linkedEmail() const { return _linkedEmail; }
  bool isEmailVerified() const { return _emailVerified; }
  bool isSignedIn() const { return _currentUser.has_value(); }
  QString linkedEmailText() const { return _linkedEmail.value_or(QString()); }
  bool isAccountUnavailable() const { return _accountUnavailable; }

signals:
  void changed();
  void accountUnavailableChanged(bool unavailable);

private:
  AuthService(std::shared_ptr<FirebaseAuth> auth, std::shared_ptr<CallableFunctions> functions);

  void _setAccountUnavailable(bool unavailable);
  bool _isAlreadyLinked() const { return _emailVerified && _linkedEmail.has_value(); }
  // The answer of a function as an object; anything else is a TypeError.
  QCoro::Task<Json> _callForObject(QString name, Json data, CallableOptions options = CallableOptions());
  Json _uidOrNull() const;

  std::shared_ptr<FirebaseAuth> _auth;
  std::shared_ptr<CallableFunctions> _functions;
  std::optional<FirebaseUser> _currentUser;
  Subscription _authStateSubscription;
  std::optional<QString> _linkedEmail;
  bool _emailVerified = false;
  std::optional<QString> _pendingEmail; // memory only
  bool _accountUnavailable = false;
  bool _initializing = false;
};

} // namespace orvel
