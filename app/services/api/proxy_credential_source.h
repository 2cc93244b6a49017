#pragma once
// What the proxy credentials need of the sign-in backend: whether a user is
// signed in, that user's ID token and the app's attestation token. The
// Firebase layer implements it; tests install a scripted one.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvel {

class ProxyCredentialSource {
public:
  virtual ~ProxyCredentialSource() = default;
  virtual bool hasCurrentUser() const = 0;
  // The signed-in user's ID token; forceRefresh never answers from a cache.
  virtual QCoro::Task<std::optional<QString>> getIdToken(bool forceRefresh) = 0;
  // The App Check token; none when the platform has no attestation.
  virtual QCoro::Task<std::optional<QString>> getAppCheckToken(bool forceRefresh) = 0;
};

} // namespace orvel
