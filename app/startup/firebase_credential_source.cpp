/*
 * Answers the proxy's credential requests by forwarding them to the Firebase auth and App Check
 * objects it was given; a missing object yields no user or no token rather than an error.
 */
#include "startup/firebase_credential_source.h"

#include "platform/firebase/app_check.h"
#include "platform/firebase/firebase_auth.h"

namespace orvel {

FirebaseCredentialSource::FirebaseCredentialSource(std::shared_ptr<FirebaseAuth> auth, std::shared_ptr<AppCheck> appCheck)
    : _auth(std::move(auth)), _appCheck(std::move(appCheck)) {}

bool FirebaseCredentialSource::hasCurrentUser() const { return _auth && _auth->currentUser().has_value(); }

QCoro::Task<std::optional<QString>> FirebaseCredentialSource::getIdToken(bool forceRefresh) {
  auto auth = _auth; // kept alive across the wait
  if (!auth) co_return std::nullopt;
  auto token = co_await auth->getIdToken(forceRefresh);
  co_return token;
}

QCoro::Task<std::optional<QString>> FirebaseCredentialSource::getAppCheckToken(bool forceRefresh) {
  // A local copy, as for the ID token, keeps the App Check object alive while the coroutine is
  // suspended, even if this source is destroyed meanwhile.
  auto appCheck = _appCheck;
  if (!appCheck) co_return std::nullopt;
  auto token = co_await appCheck->getToken(forceRefresh);
  co_return token;
}

} // namespace orvel
