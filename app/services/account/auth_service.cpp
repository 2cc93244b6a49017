/*
 * Keeps the installation's account state. It restores the stored session and linked e-mail, signs
 * up anonymously only when the store held no session, and sends e-mail linking, data export and
 * deletion to callable functions. initialize runs initializeFromStore and then
 * completeInitialization; when the session cannot be read, the unavailable flag holds back the
 * sign-up until onAppResume reads again. Most coroutines first take shared_from_this, which keeps
 * the object alive until the call ends. Views hear of changes through changed(), and of the
 * unavailable flag through accountUnavailableChanged.
 */
#include "services/account/auth_service.h"

#include "core/errors.h"
#include "platform/firebase/firebase_auth_exception.h"
#include "services/account/account_log.h"
#include "services/account/type_error.h"
#include "services/storage/enhanced_secure_storage.h"
#include "services/storage/storage_keys.h"

#include <QPointer>
#include <algorithm>
#include <QRegularExpression>
#include <QUuid>

namespace orvel {

namespace {

// The account's storage keys are the auth prefix followed by the given name.
QString authKey(const char *name) { return QString::fromLatin1(storage_keys::kAuthPrefix) + QLatin1String(name); }

// The answer's "error" text, or the fallback.
QString answerError(const Json &answer, const char *fallback) {
  return jsonString(answer, "error").value_or(QString::fromLatin1(fallback));
}

// A missing "success" field counts as failure.
bool succeeded(const Json &answer) { return jsonBool(answer, "success").value_or(false); }

} // namespace

AuthService::AuthService(std::shared_ptr<FirebaseAuth> auth, std::shared_ptr<CallableFunctions> functions)
    : _auth(std::move(auth)), _functions(std::move(functions)) {}

std::shared_ptr<AuthService> AuthService::create(std::shared_ptr<FirebaseAuth> auth,
                                                 std::shared_ptr<CallableFunctions> functions) {
  // Built with new because the constructor is private; create puts every instance in a shared_ptr,
  // which shared_from_this in the coroutines requires.
  return std::shared_ptr<AuthService>(new AuthService(std::move(auth), std::move(functions)));
}

AuthService::~AuthService() { _authStateSubscription.cancel(); }

void AuthService::dispose() { _authStateSubscription.cancel(); }

QCoro::Task<void> AuthService::initialize() {
  auto self = shared_from_this();
  co_await initializeFromStore();
  co_await completeInitialization();
}

QCoro::Task<void> AuthService::completeInitialization() {
  auto self = shared_from_this();
  // Nothing is signed up while the stored account is unavailable or a user was restored, so an
  // existing account is not replaced.
  if (_accountUnavailable || _currentUser) co_return;
  co_await signInAnonymously();
}

QCoro::Task<void> AuthService::initializeFromStore() {
  auto self = shared_from_this();
  // Cancelled first, so a repeated run from onAppResume does not leave two listeners behind.
  _authStateSubscription.cancel();
  // The restored session decides below whether a new account is needed.
  co_await _auth->initialize();
  if (_auth->sessionUnavailable()) {
    // Signing up now would replace the user's account: wait for a read.
    qCWarning(lcAccount) << "the stored account is unavailable; no sign-up until it can be read";
    _setAccountUnavailable(true);
    emit changed();
    co_return;
  }
  // The listener holds a QPointer, so an auth event that arrives after this object is destroyed is
  // dropped.
  QPointer<AuthService> guard(this);
  _authStateSubscription = _auth->authStateChanges().listen([guard](const std::optional<FirebaseUser> &user) {
    if (!guard) return;
    guard->_currentUser = user;
    emit guard->changed();
  });

  // Nobody signed in: completeInitialization() signs up.
  _currentUser = _auth->currentUser();

  const std::optional<QString> email = co_await EnhancedSecureStorage::getAuthData(storage_keys::kLinkedEmail);
  const std::optional<QString> verified = co_await EnhancedSecureStorage::getAuthData(storage_keys::kEmailVerified);
  _linkedEmail = email;
  // Only the exact stored text "true" marks the e-mail as verified; an absent value or any other
  // text reads as false.
  _emailVerified = verified == QStringLiteral("true");

  // An installation id that cannot be read is only logged, and the account still becomes
  // available.
  try {
    co_await getDeviceId();
  } catch (...) {
    qCWarning(lcAccount).noquote() << "no installation identifier this run:" << errorText(std::current_exception());
  }
  _setAccountUnavailable(false);
  emit changed();
}

QCoro::Task<void> AuthService::onAppResume() {
  auto self = shared_from_this();
  // Reads again only while the account is unavailable and no earlier resume is still running, so
  // two resumes never initialize at once.
  if (!_accountUnavailable || _initializing) co_return;
  _initializing = true;
  // The failure is held until the flag is cleared, so a throwing initialize does not leave
  // _initializing set and block every later resume.
  std::exception_ptr failure;
  try {
    co_await initialize();
  } catch (...) {
    failure = std::current_exception();
  }
  _initializing = false;
  if (failure) std::rethrow_exception(failure);
}

void AuthService::_setAccountUnavailable(bool unavailable) {
  // Emits only on a real change; setting false when it is already false sends nothing.
  if (_accountUnavailable == unavailable) return;
  _accountUnavailable = unavailable;
  emit accountUnavailableChanged(unavailable);
}

QCoro::Task<UserCredential> AuthService::signInAnonymously() {
  auto self = shared_from_this();
  const UserCredential credential = co_await _auth->signInAnonymously();
  _currentUser = credential.user;
  emit changed();
  co_return credential;
}

QCoro::Task<QString> AuthService::getDeviceId() {
  const ReadResult<QString> stored = co_await EnhancedSecureStorage::getStringChecked(authKey(storage_keys::kDeviceId));
  if (stored.hasValue()) co_return *stored.value;
  // A failed read throws instead of generating an id, so a stored id that is only unreadable for
  // now is not replaced.
  if (stored.isFailed()) throw Exception(QStringLiteral("The installation identifier could not be read"));
  // WithoutBraces gives the plain hyphenated form of the UUID.
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  co_await EnhancedSecureStorage::saveAuthData(storage_keys::kDeviceId, id);
  co_return id;
}

bool AuthService::isValidEmail(const QString &address) {
  static const QRegularExpression pattern(
      QStringLiteral("^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
                     "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*\\.[a-zA-Z]{2,}\\z"));
  return address.size() < 255 && pattern.match(address).hasMatch();
}

Json AuthService::_uidOrNull() const {
  // Sent for the functions' convenience only: they must take the caller
  // from the verified ID token, never from this field.
  if (!_currentUser) return nullptr;
  // Converted to std::string so that it goes into the JSON as a string.
  return _currentUser->uid.toStdString();
}

QCoro::Task<Json> AuthService::_callForObject(QString name, Json data, CallableOptions options) {
  auto self = shared_from_this();
  const Json answer = co_await _functions->call(name, std::move(data), options);
  // An array, null or other non-object answer is rejected here, so callers can read fields such as
  // "success" without checking the type.
  if (!answer.is_object())
    throw TypeError(
        QStringLiteral("the answer of %1 is a %2, not a JSON object").arg(name, QString::fromLatin1(answer.type_name())));
  co_return answer;
}

QCoro::Task<bool> AuthService::sendVerificationCode(QString address) {
  auto self = shared_from_this();
  // Refused once an address is linked and verified, and checked for format before any network
  // call.
  if (_isAlreadyLinked()) throw Exception(QStringLiteral("Email is already linked and cannot be changed"));
  if (!isValidEmail(address)) throw Exception(QStringLiteral("Invalid email format"));
  const Json answer = co_await _callForObject(QStringLiteral("sendEmailVerificationCode"),
                                              Json{{"email", address.toStdString()}, {"firebaseUid", _uidOrNull()}});
  if (!succeeded(answer)) throw Exception(answerError(answer, "Failed to send verification code"));
  _pendingEmail = address;
  co_return true;
}

QCoro::Task<bool> AuthService::verifyAndLinkEmail(QString address, QString code) {
  auto self = shared_from_this();
  if (_isAlreadyLinked()) throw Exception(QStringLiteral("Email is already linked and cannot be changed"));
  if (!isValidEmail(address)) throw Exception(QStringLiteral("Invalid email format"));
  // The code must be exactly eight ASCII digits, so "1234567" or "12345a78" is refused without a
  // call.
  const bool digitsOnly = std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  if (code.size() != 8 || !digitsOnly) throw Exception(QStringLiteral("Invalid verification code format"));
  // The address must be the one a code was last sent to during this run, because _pendingEmail is
  // never stored.
  if (!_pendingEmail || *_pendingEmail != address) throw Exception(QStringLiteral("Email does not match pending verification"));

  const Json answer = co_await _callForObject(
      QStringLiteral("verifyEmailCode"),
      Json{{"email", address.toStdString()}, {"code", code.toStdString()}, {"firebaseUid", _uidOrNull()}});
  if (!succeeded(answer)) throw Exception(answerError(answer, "Invalid verification code"));

  _linkedEmail = address;
  _emailVerified = true;
  _pendingEmail.reset();
  // A failed write keeps the link in memory; the store reports it as false.
  co_await EnhancedSecureStorage::saveAuthData(storage_keys::kLinkedEmail, address);
  co_await EnhancedSecureStorage::saveAuthData(storage_keys::kEmailVerified, QStringLiteral("true"));
  emit changed();
  co_return true;
}

QCoro::Task<void> AuthService::deleteServerData() {
  auto self = shared_from_this();
  if (!_currentUser) throw Exception(QStringLiteral("No user signed in"));
  const Json answer =
      co_await _callForObject(QStringLiteral("deleteUserData"), Json{{"firebaseUid", _currentUser->uid.toStdString()}});
  if (!succeeded(answer)) throw Exception(answerError(answer, "Failed to delete server data"));
}

QCoro::Task<void> AuthService::deleteAccount() {
  auto self = shared_from_this();
  if (!_currentUser) throw Exception(QStringLiteral("No user signed in"));
  bool goneAlready = false;
  try {
    co_await _auth->deleteUser();
  } catch (const FirebaseAuthException &e) {
    // Removed with the server's data already: what is left is local.
    if (e.code() != QLatin1String("user-not-found")) throw;
    goneAlready = true;
  }
  // The client still holds the removed account's session then; kept, the
  // next anonymous sign-in would hand it back instead of a new account.
  if (goneAlready) co_await _auth->signOut();
  // The local user is cleared after deletion, or after the sign-out when the account was already
  // gone on the server.
  _currentUser.reset();

  // The in-memory link state is cleared first, and the stored entries are then removed one at a
  // time.
  _linkedEmail.reset();
  _emailVerified = false;
  _pendingEmail.reset();
  co_await EnhancedSecureStorage::remove(authKey(storage_keys::kLinkedEmail));
  co_await EnhancedSecureStorage::remove(authKey(storage_keys::kEmailVerified));
  co_await EnhancedSecureStorage::clearLinkedEmailFromSettings();
  co_await EnhancedSecureStorage::remove(authKey(storage_keys::kDeviceId));
  emit changed();
}

QCoro::Task<Json> AuthService::exportUserData() {
  auto self = shared_from_this();
  CallableOptions options;
  // Export waits up to 30 seconds and does not ask for a limited-use App Check token.
  options.timeout = std::chrono::seconds(30);
  options.limitedUseAppCheckToken = false;
  const Json answer = co_await _callForObject(QStringLiteral("exportUserData"), nullptr, options);
  if (!succeeded(answer)) throw Exception(answerError(answer, "Export failed"));
  // The exported payload sits under "data"; a missing field becomes null and is rejected as not an
  // object.
  const Json data = answer.value("data", Json());
  if (!data.is_object()) throw TypeError(QStringLiteral("the exported data is not a JSON object"));
  co_return data;
}

} // namespace orvel
