#pragma once
// The cloud proxy's endpoints and the credentials every request carries:
// the user's ID token and the App Check token, refreshed on demand with at
// most one refresh in flight. Process-wide, in memory only.
#include "services/api/proxy_credential_source.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include <memory>

namespace orvel {

class ApiProxyConfig {
public:
  ApiProxyConfig() = delete;

  // The environment variable that points the proxy at another base URL
  // (a local proxy during development).
  static constexpr const char *kBaseUrlOverrideVariable = "ORVEL_PROXY_BASE_URL";

  static QString cachedToken();
  static QString appCheckToken();

  // A fresh ID token (forced refresh); overlapping callers share one
  // refresh and its outcome.
  static QCoro::Task<QString> refreshAuthToken();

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

  // The backend the tokens come from (the Firebase layer at start-up).
  static void setCredentialSource(std::shared_ptr<ProxyCredentialSource> source);
  // Forgets both tokens and any refresh in flight.
  static void resetForTesting();

private:
  static QString _baseUrl();
  static QCoro::Task<QString> _doRefresh();
};

} // namespace orvel
