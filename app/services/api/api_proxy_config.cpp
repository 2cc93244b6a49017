/*
 * Holds the proxy base URL and the tokens the proxy needs, and merges overlapping token refreshes.
 * The first caller of refreshAuthToken creates one Refresh and stores it in a shared slot. Every
 * caller arriving while it runs suspends on that same Refresh until runRefresh records a token or
 * an error and resumes them all. The tokens live in a State that is shared with the running
 * refresh, so a refresh can finish after the config itself is gone. The base URL is checked once,
 * in the constructor, and the endpoint getters append fixed paths and query-encoded values to it.
 */
#include "services/api/api_proxy_config.h"
#include "services/api/api_log.h"

#include "core/errors.h"
#include "models/argument_error.h"
#include "orvel_build_settings.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>

#include <coroutine>
#include <vector>

namespace orvel {

namespace {

// One refresh that any number of callers wait for.
struct Refresh {
  bool done = false;
  QString token;
  std::exception_ptr error;
  // Coroutines suspended in RefreshWait, resumed in the order they arrived once done is set.
  std::vector<std::coroutine_handle<>> waiters;
};

class RefreshWait {
public:
  explicit RefreshWait(std::shared_ptr<Refresh> refresh) : _refresh(std::move(refresh)) {}
  // Ready at once if the refresh has already finished, so a late caller never suspends on a list
  // that will not be walked again.
  bool await_ready() const noexcept { return _refresh->done; }
  void await_suspend(std::coroutine_handle<> h) { _refresh->waiters.push_back(h); }
  void await_resume() const noexcept {}

private:
  std::shared_ptr<Refresh> _refresh;
};

// Publishes the work's outcome. The waiters are moved into a local list before resuming, so
// nothing a resumed coroutine does can change the vector being iterated.
QCoro::Task<void> runRefresh(std::shared_ptr<Refresh> refresh, std::shared_ptr<std::shared_ptr<Refresh>> slot,
                             QCoro::Task<QString> work) {
  try {
    refresh->token = co_await std::move(work);
  } catch (...) {
    refresh->error = std::current_exception();
  }
  // The slot is free before anyone sees the outcome: a later call refreshes anew.
  if (*slot == refresh) slot->reset();
  // Set before resuming, so each woken caller finds the outcome already in token or error.
  refresh->done = true;
  auto waiters = std::move(refresh->waiters);
  for (auto h : waiters) h.resume();
}

// A usable base URL: http(s) with a host; plain http only to this machine,
// as the ID token must not cross a network in the clear. Without a trailing
// slash.
std::optional<QString> usableBaseUrl(const QString &given) {
  const QUrl url(given, QUrl::StrictMode);
  const QString scheme = url.scheme();
  bool usable = url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
  if (usable && scheme == QLatin1String("http")) {
    const QString host = url.host();
    usable = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
  }
  if (!usable) return std::nullopt;
  QString text = url.toString(QUrl::FullyEncoded);
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

} // namespace

struct ApiProxyConfig::State {
  QString cachedToken;
  QString appCheckToken;
  std::shared_ptr<ProxyCredentialSource> source;
  // The refresh in flight, if any.
  std::shared_ptr<std::shared_ptr<Refresh>> inFlight = std::make_shared<std::shared_ptr<Refresh>>();
};

ApiProxyConfig::ApiProxyConfig(std::shared_ptr<ProxyCredentialSource> source, const QString &baseUrl)
    : _state(std::make_shared<State>()) {
  _state->source = std::move(source);
  // An empty baseUrl takes the build's URL without the usability check. Any other value must pass
  // that check, or the constructor throws.
  if (baseUrl.isEmpty()) {
    _baseUrl = builtInBaseUrl();
  } else if (auto usable = usableBaseUrl(baseUrl)) {
    _baseUrl = *usable;
  } else {
    throw ArgumentError(QStringLiteral("ApiProxyConfig: the proxy's base URL needs https, or http to a loopback host"));
  }
}

QString ApiProxyConfig::cachedToken() const { return _state->cachedToken; }
QString ApiProxyConfig::appCheckToken() const { return _state->appCheckToken; }

void ApiProxyConfig::setCredentialSource(std::shared_ptr<ProxyCredentialSource> source) { _state->source = std::move(source); }

QCoro::Task<QString> ApiProxyConfig::refreshAuthToken() {
  const std::shared_ptr<State> state = _state; // this may go while the refresh runs
  // Joins the refresh in flight if the slot holds one. Otherwise it creates a Refresh and stores
  // it before starting the work, so a caller arriving during the work joins it.
  std::shared_ptr<Refresh> refresh = *state->inFlight;
  if (!refresh) {
    refresh = std::make_shared<Refresh>();
    *state->inFlight = refresh;
    // The returned task is not kept; callers learn the outcome only through the shared Refresh.
    runRefresh(refresh, state->inFlight, _doRefresh(state));
  }
  // If the work finished without suspending, done is already true here and this caller does not
  // wait.
  if (!refresh->done) {
    RefreshWait wait(refresh);
    co_await wait;
  }
  // Every caller that shared the refresh gets the same rethrown error, or a copy of the same
  // token.
  if (refresh->error) std::rethrow_exception(refresh->error);
  co_return QString(refresh->token); // a copy: QCoro moves from an lvalue given to co_return
}

QCoro::Task<QString> ApiProxyConfig::_doRefresh(std::shared_ptr<State> state) {
  auto source = state->source;
  // A missing source or no signed-in user clears the cached token before failing, so headers built
  // afterwards carry no stale token.
  if (!source || !source->hasCurrentUser()) {
    state->cachedToken.clear();
    throw StateError(QStringLiteral("ApiProxyConfig: user not authenticated"));
  }
  // The true argument forces a new ID token. An absent or empty result also clears the cache and
  // fails.
  const std::optional<QString> token = co_await source->getIdToken(true);
  if (!token || token->isEmpty()) {
    state->cachedToken.clear();
    throw StateError(QStringLiteral("ApiProxyConfig: token refresh returned empty"));
  }
  state->cachedToken = *token;
  try {
    // The App Check token is fetched without forcing and is best effort. A failure or an empty
    // result leaves the previous appCheckToken in place, and the refresh still succeeds.
    const std::optional<QString> appCheck = co_await source->getAppCheckToken(false);
    if (appCheck && !appCheck->isEmpty()) state->appCheckToken = *appCheck;
  } catch (...) {
    // Without attestation the request goes out with the older token, or none.
  }
  co_return QString(state->cachedToken);
}

std::optional<QString> ApiProxyConfig::baseUrlOverride() {
  const QByteArray raw = qgetenv(kBaseUrlOverrideVariable);
  // An unset or empty variable means no override. A value that is set but unusable is logged and
  // also gives none.
  if (raw.isEmpty()) return std::nullopt;
  auto usable = usableBaseUrl(QString::fromUtf8(raw));
  if (!usable)
    qCWarning(lcApi, "ApiProxyConfig: ignoring %s (needs https, or http to a loopback host)", kBaseUrlOverrideVariable);
  return usable;
}

QString ApiProxyConfig::builtInBaseUrl() {
  return QStringLiteral("https://%1-%2.%3")
      .arg(QLatin1String(build::kFunctionsRegion), QLatin1String(build::kFirebaseProjectId),
           QLatin1String(build::kFunctionsDomain));
}

QString ApiProxyConfig::textProxyUrl() const { return _baseUrl + QStringLiteral("/proxyText"); }
QString ApiProxyConfig::imageProxyUrl() const { return _baseUrl + QStringLiteral("/proxyImage"); }
QString ApiProxyConfig::falProxyUrl() const { return _baseUrl + QStringLiteral("/proxyFal"); }

QString ApiProxyConfig::falSubmitUrl(const QString &modelId) const {
  // The model identifier is query-encoded, so characters such as "/" or "&" in it cannot break the
  // query string.
  return falProxyUrl() + QStringLiteral("?action=submit&model=") + queryEncode(modelId);
}

QString ApiProxyConfig::falStatusUrl(const QString &modelId, const QString &requestId) const {
  return falProxyUrl() + QStringLiteral("?action=status&model=") + queryEncode(modelId) + QStringLiteral("&requestId=") +
         queryEncode(requestId);
}

QString ApiProxyConfig::queryEncode(const QString &value) {
  // Each UTF-8 byte is handled on its own. For example, "a b/é" becomes "a+b%2F%C3%A9".
  static const char hex[] = "0123456789ABCDEF";
  const QByteArray utf8 = value.toUtf8();
  QString out;
  // Reserved for the worst case of three characters per byte.
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
                      b == '.' || b == '!' || b == '~' || b == '*' || b == '\'' || b == '(' || b == ')';
    if (kept) {
      out += QLatin1Char(ch);
    } else if (b == ' ') {
      out += QLatin1Char('+');
    } else {
      out += QLatin1Char('%');
      out += QLatin1Char(hex[b >> 4]);
      out += QLatin1Char(hex[b & 0xF]);
    }
  }
  return out;
}

} // namespace orvel
