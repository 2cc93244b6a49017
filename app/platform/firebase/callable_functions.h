#pragma once
// The callable-functions protocol: POST {"data": ...} to the function's
// address with the user's ID token and, when there is one, the App Check
// token; the answer is {"result": ...} or {"error": {"status", "message",
// "details"}}. Functions live at https://<region>-<project>.<domain>/<name>.
#include "core/json.h"
#include "platform/firebase/app_check.h"
#include "platform/firebase/callable_functions_exception.h"
#include "platform/firebase/firebase_auth.h"
#include "platform/http/http_client.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>

namespace orvel {

class Timers;

struct CallableOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(70)};
  bool limitedUseAppCheckToken = false;
};

class CallableFunctions : public std::enable_shared_from_this<CallableFunctions> {
public:
  struct Config {
    QString region;
    QString projectId;
    QString domain;
    // Tests and local servers: functions at <baseUrl>/<name> instead.
    std::optional<QUrl> baseUrl;
    std::shared_ptr<FirebaseAuth> auth;
    std::shared_ptr<AppCheck> appCheck; // none: no attestation header
    std::shared_ptr<HttpClient> http;   // none: a client of its own
    Timers *timers = nullptr;           // the calls' limits; none: the installed ones
  };

  static std::shared_ptr<CallableFunctions> create(Config config);

  QUrl urlOf(const QString &name) const;
  // The function's result. Fails with FirebaseFunctionsException: the
  // function's own error, "deadline-exceeded" after the time-out, or
  // "unavailable"/"internal" when the way to it fails.
  QCoro::Task<Json> call(QString name, Json data = nullptr, CallableOptions options = CallableOptions());

private:
  explicit CallableFunctions(Config config);
  QCoro::Task<Json> _call(QString name, Json data, CallableOptions options, CancelToken cancel);

  Config _config;
};

} // namespace orvel
