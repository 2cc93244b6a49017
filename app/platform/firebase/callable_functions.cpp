/*
 * Calls HTTPS callable functions. call wraps _call in a time-out that cancels the request and
 * turns expiry into a deadline-exceeded error. _call builds the POST to the function's URL, adds
 * the ID token and the App Check token when they can be had, and posts {"data": ...}. It then
 * checks the reply in order: an error object, a non-200 status, and a missing result each become a
 * FirebaseFunctionsException with a callable code. Both coroutines call shared_from_this, so the
 * object must be owned by a shared_ptr, as create gives.
 */
#include "platform/firebase/callable_functions.h"

#include "core/task_timeout.h"

namespace orvel {

namespace {

// The HTTP status a function answers without an error body stands for.
QString codeForStatus(int status) {
  switch (status) {
  case 200: return QStringLiteral("ok");
  case 400: return QStringLiteral("invalid-argument");
  case 401: return QStringLiteral("unauthenticated");
  case 403: return QStringLiteral("permission-denied");
  case 404: return QStringLiteral("not-found");
  case 409: return QStringLiteral("aborted");
  case 429: return QStringLiteral("resource-exhausted");
  case 499: return QStringLiteral("cancelled");
  case 500: return QStringLiteral("internal");
  case 501: return QStringLiteral("unimplemented");
  case 503: return QStringLiteral("unavailable");
  case 504: return QStringLiteral("deadline-exceeded");
  default: return QStringLiteral("unknown");
  }
}

// "INVALID_ARGUMENT" -> "invalid-argument".
QString codeForName(const QString &name) { return name.toLower().replace(u'_', u'-'); }

// The codes that a server's error status may map to; anything else becomes internal.
const QStringList kKnownCodes = {"ok",        "cancelled",      "unknown",           "invalid-argument",   "deadline-exceeded",
                                 "not-found", "already-exists", "permission-denied", "resource-exhausted", "failed-precondition",
                                 "aborted",   "out-of-range",   "unimplemented",     "internal",           "unavailable",
                                 "data-loss", "unauthenticated"};

} // namespace

CallableFunctions::CallableFunctions(Config config) : _config(std::move(config)) {
  // When no transport is given, one is built on the configured timers or, failing those, the
  // installed ones.
  if (!_config.http) _config.http = HttpClient::create(HttpClient::Options{.timers = &timersOr(_config.timers)});
}

std::shared_ptr<CallableFunctions> CallableFunctions::create(Config config) {
  return std::shared_ptr<CallableFunctions>(new CallableFunctions(std::move(config)));
}

QUrl CallableFunctions::urlOf(const QString &name) const {
  if (_config.baseUrl) {
    QUrl url = *_config.baseUrl;
    QString path = url.path();
    if (!path.endsWith(u'/')) path += u'/';
    url.setPath(path + name);
    return url;
  }
  return QUrl(QStringLiteral("https://%1-%2.%3/%4").arg(_config.region, _config.projectId, _config.domain, name));
}

QCoro::Task<Json> CallableFunctions::call(QString name, Json data, CallableOptions options) {
  // Keeps the object alive across suspension.
  auto self = shared_from_this();
  Json result;
  bool timedOut = false;
  try {
    // The time-out aborts the call's request.
    CancelSource attempt;
    result = co_await withTimeout(timersOr(_config.timers), _call(std::move(name), std::move(data), options, attempt.token()),
                                  options.timeout, QStringLiteral("deadline-exceeded"), attempt);
  } catch (const TimeoutException &) {
    timedOut = true;
  }
  // Only a time-out is translated; any other exception from _call passes through unchanged.
  if (timedOut) throw FirebaseFunctionsException(QStringLiteral("deadline-exceeded"), QStringLiteral("DEADLINE_EXCEEDED"));
  co_return result;
}

QCoro::Task<Json> CallableFunctions::_call(QString name, Json data, CallableOptions options, CancelToken cancel) {
  auto self = shared_from_this();
  HttpRequest request;
  request.method = "POST";
  request.url = urlOf(name);
  request.headers.set("Content-Type", "application/json");

  // Like the SDKs: a token that cannot be had leaves its header out, and
  // the function decides whether it needs it.
  if (_config.auth) {
    std::optional<QString> idToken;
    try {
      // A failed token fetch counts as no token.
      idToken = co_await _config.auth->getIdToken(false);
    } catch (...) {}
    if (idToken) request.headers.set("Authorization", "Bearer " + idToken->toUtf8());
  }
  // An inactive App Check is skipped, and an empty token is treated as none; either way the header
  // is left out.
  if (_config.appCheck && _config.appCheck->isActivated()) {
    std::optional<QString> attestation;
    try {
      attestation = options.limitedUseAppCheckToken ? co_await _config.appCheck->getLimitedUseToken()
                                                    : co_await _config.appCheck->getToken(false);
    } catch (...) {}
    if (attestation && !attestation->isEmpty()) request.headers.set("X-Firebase-AppCheck", attestation->toUtf8());
  }
  request.body = QByteArray::fromStdString(toJsonText(Json{{"data", data}}));

  HttpResponse response;
  QString transportError;
  // Only an HttpClientException becomes unavailable; other exceptions from send pass through.
  try {
    response = co_await _config.http->send(std::move(request), cancel);
  } catch (const HttpClientException &e) {
    transportError = e.message();
  }
  if (!transportError.isEmpty()) throw FirebaseFunctionsException(QStringLiteral("unavailable"), transportError);

  // The body is parsed before the status is checked, because an error object decides the code even
  // on non-200 replies.
  const auto body = parseJson(std::string_view(response.body.constData(), response.body.size()));
  if (body && body->is_object() && body->contains("error") && (*body)["error"].is_object()) {
    const Json &error = (*body)["error"];
    QString code = codeForName(jsonString(error, "status").value_or(QString()));
    // Unknown codes, and an error that claims ok, become internal: for example, status NOT_A_CODE
    // becomes not-a-code and then internal.
    if (!kKnownCodes.contains(code) || code == QLatin1String("ok")) code = QStringLiteral("internal");
    // Without a message, the code's upper form is used, so internal gives INTERNAL.
    const QString message = jsonString(error, "message").value_or(code.toUpper().replace(u'-', u'_'));
    throw FirebaseFunctionsException(code, message, error.value("details", Json()));
  }
  // For example, a 503 with no error object gives unavailable and UNAVAILABLE.
  if (response.statusCode != 200) {
    const QString code = codeForStatus(response.statusCode);
    throw FirebaseFunctionsException(code, code.toUpper().replace(u'-', u'_'));
  }
  // A 200 whose body is not an object, or has neither result nor data, is reported as internal.
  if (!body || !body->is_object() || !(body->contains("result") || body->contains("data")))
    throw FirebaseFunctionsException(QStringLiteral("internal"), QStringLiteral("Response is not valid JSON object."));
  // result wins when both keys are present.
  co_return body->contains("result") ? (*body)["result"] : (*body)["data"];
}

} // namespace orvel
