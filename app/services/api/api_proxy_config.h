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
  // none: no user, every refresh fails as unauthenticated. `baseUrl`: where
  // the proxy is (the composition root's choice, see baseUrlOverride());
  // empty: the one the build names. Throws ArgumentError for a base URL
  // that is not https, or plain http to a loopback host.
  explicit ApiProxyConfig(std::shared_ptr<ProxyCredentialSource> source = nullptr, const QString &baseUrl = {});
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

  // ORVEL_PROXY_BASE_URL when usable (https, or plain http to a loopback
  // host), without a trailing slash. Read once, by the composition root at
  // start-up; the account functions follow it too.
  static std::optional<QString> baseUrlOverride();
  // The base URL the build names.
  static QString builtInBaseUrl();

  // The endpoints, fixed for the life of this object.
  QString baseUrl() const { return _baseUrl; }
  QString textProxyUrl() const;
  QString imageProxyUrl() const;
  QString falProxyUrl() const;
  QString falSubmitUrl(const QString &modelId) const;
  QString falStatusUrl(const QString &modelId, const QString &requestId) const;

  // UTF-8 bytes; letters, digits and -_.!~*'() kept, space as "+", every
  // other byte as %XX.
  static QString queryEncode(const QString &value);

private:
  struct State;

  static QCoro::Task<QString> _doRefresh(std::shared_ptr<State> state);

  QString _baseUrl;
  // Shared with a refresh that runs, which may outlive this object.
  std::shared_ptr<State> _state;
};

} // namespace orvel
