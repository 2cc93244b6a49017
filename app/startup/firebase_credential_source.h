#pragma once
// The proxy credentials' view of the Firebase layer: the signed-in user's
// ID token and the App Check token.
#include "services/api/proxy_credential_source.h"

#include <memory>

namespace orvel {

class AppCheck;
class FirebaseAuth;

class FirebaseCredentialSource final : public ProxyCredentialSource {
public:
  FirebaseCredentialSource(std::shared_ptr<FirebaseAuth> auth, std::shared_ptr<AppCheck> appCheck);

  bool hasCurrentUser() const override;
  QCoro::Task<std::optional<QString>> getIdToken(bool forceRefresh) override;
  QCoro::Task<std::optional<QString>> getAppCheckToken(bool forceRefresh) override;

private:
  std::shared_ptr<FirebaseAuth> _auth;
  std::shared_ptr<AppCheck> _appCheck;
};

} // namespace orvel
