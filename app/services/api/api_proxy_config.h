#pragma once
// The cloud proxy's endpoints and the credentials every request carries:
// the user's ID token and the App Check token, refreshed on demand with at
// most one refresh in flight. In memory only; the composition root owns the
// one the application's services share.
#include "services/api/proxy_credential_source.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include <memory>

namespace orvel {

class ApiProxyConfig {
public:
  // The backend the tokens come from (the Firebase layer at start-up);
  // none: no user, every refresh fails as unauthenticated.
  explicit ApiProxyConfig(std::shared_ptr<ProxyCredentialSource> source = nullptr);
  ApiProxyConfig(const ApiProxyConfig &) = delete;
  ApiProxyConfig &operator=(const ApiProxyConfig &) = delete;

  // The environment variable that points the proxy at another base URL
  // (a local proxy during development).
  static constexpr const char *kBaseUrlOverrideVariable = "ORVEL_PROXY_BASE_URL";

  QString cachedToken() const;
  QString appCheckToken() const;

  // A fresh ID token (forced refresh); overlapping callers share one
  // refresh and its outcome.
  QCoro::Task<QString> refreshAuthToken();

  // Later refreshes ask this source; the tokens held stay until then.
  void setCredentialSource(std::shared_ptr<ProxyCredentialSource> source);

  // The endpoints depend only on the build and the environment.
  // ORVEL_PROXY_BASE_URL when usable (https, or plain http to a loopback
  // host), without a trailing slash; the account functions follow it too.
  static std::optional<QString> baseUrlOverride();
  static QString textProxyUrl();
  static QString imageProxyUrl();
  static QString falProxyUrl();
  static QString falSubmitUrl(const QString &modelId);
  static QString falStatusUrl(const QString &modelId, const QString &requestId);

  // UTF-8 bytes; letters, digits and -_.!~*'() kept, space as "+", every
  // other byte as %XX.
  static QString queryEncode(const QString &value);

private:
  struct State;

  static QString _baseUrl();
  static QCoro::Task<QString> _doRefresh(std::shared_ptr<State> state);

  // Shared with a refresh that runs, which may outlive this object.
  std::shared_ptr<State> _state;
};

} // namespace orvel
