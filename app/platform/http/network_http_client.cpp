/*
 * Sends requests through one QNetworkAccessManager, or a streamed GET or HEAD with a read bound
 * through a SocketExchange on its own connection. _start turns the request into a QNetworkRequest,
 * picks the Qt call by method, starts an HttpExchange and records it in _inFlight under its host.
 * When an exchange ends, its entry is removed and the connect limits of its host are armed again.
 * The send methods await the exchange and log one line for each outcome, and close aborts whatever
 * is still running.
 */
#include "platform/http/network_http_client.h"

#include "platform/http/http_failure_text.h"
#include "platform/http/http_log.h"
#include "platform/http/multipart_encoder.h"
#include "platform/http/one_shot_body.h"

#include <QElapsedTimer>
#include <QNetworkRequest>

namespace orvel {

namespace {

// "application/json" bodies are UTF-8; say so unless the caller did.
QByteArray withJsonCharset(const QByteArray &contentType) {
  // split always yields at least one element, so first() is valid even for an empty value.
  // "application/json" gains "; charset=utf-8", while "Application/JSON; Charset=latin1" is left
  // unchanged.
  const QList<QByteArray> parts = contentType.split(';');
  if (parts.first().trimmed().toLower() != "application/json") return contentType;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    if (parts[i].split('=').first().trimmed().toLower() == "charset") return contentType;
  }
  return contentType + "; charset=utf-8";
}

QNetworkRequest networkRequest(const HttpRequest &request) {
  QNetworkRequest result(request.url);
  // With manual redirects, a 3xx comes back to the caller as it is instead of being followed by
  // Qt.
  result.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // HTTP/1.1 only: the limits follow per-request signals of that protocol.
  result.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // Cookies are neither added nor stored, and no answer is read from or written to Qt's cache.
  result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  result.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  result.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  for (const auto &[name, value] : request.headers.entries()) {
    // The body's length is ours to state.
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) continue;
    const bool isContentType = name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    const QByteArray sent = isContentType ? withJsonCharset(value) : value;
    // QNetworkRequest keeps one value per name: repeated headers are joined.
    if (result.hasRawHeader(name)) result.setRawHeader(name, result.rawHeader(name) + ", " + sent);
    else result.setRawHeader(name, sent);
  }
  return result;
}

// RFC 9110's idempotent methods; Qt may send these again on its own.
bool isIdempotent(const QByteArray &method) {
  // Any method not listed here, such as POST or PATCH, takes the OneShotBody branch in _start.
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" || method == "TRACE";
}

// Qt's pool key: one set of connections per scheme, host and port.
QString hostKey(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
         QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

// One line per exchange at debug: the method, host and path, the status (0:
// no answer) and the time to the head or the end. Never a header, the query
// or a body: they carry tokens, ids and the user's words.
void logExchange(const QByteArray &method, const QUrl &url, int status, const QElapsedTimer &timer, const char *what) {
  qCDebug(lcHttp, "%s %s%s: %d, %s after %lld ms", method.constData(), qPrintable(url.host()), qPrintable(url.path()), status,
          what, static_cast<long long>(timer.elapsed()));
}

} // namespace

// The manager is owned here and deleted in the destructor.
NetworkHttpClient::NetworkHttpClient(Options options) : _options(options), _manager(new QNetworkAccessManager) {}

NetworkHttpClient::~NetworkHttpClient() { delete _manager; }

void NetworkHttpClient::_checkSendable(const HttpRequest &request, const CancelToken &cancel) const {
  if (_closed) throw HttpClientException(QStringLiteral("Client is already closed."));
  const QString scheme = request.url.scheme().toLower();
  // Only http and https URLs that have a host pass; a URL with a path but no host, or an ftp URL,
  // fails here before anything is sent.
  if (!request.url.isValid() || request.url.host().isEmpty() || (scheme != "http" && scheme != "https"))
    throw HttpClientException(httpFailureText(QStringLiteral("Unsupported URL"), request.url));
  if (request.method.isEmpty()) throw HttpClientException(httpFailureText(QStringLiteral("Missing request method"), request.url));
  // Nothing goes out for an operation that was already stopped.
  if (cancel.isCancelled()) throw HttpClientException(httpFailureText(QStringLiteral("Request cancelled"), request.url));
}

std::shared_ptr<HttpExchange> NetworkHttpClient::_start(const HttpRequest &request, HttpExchange::Mode mode,
                                                        const CancelToken &cancel) {
  _checkSendable(request, cancel);
  QNetworkRequest networkReq = networkRequest(request);
  QNetworkReply *reply = nullptr;
  const QByteArray method = request.method.toUpper();
  // GET and DELETE use Qt's dedicated calls only without a body. With a body they fall through to
  // sendCustomRequest, so the body still goes out. HEAD sends no body.
  if (method == "GET" && request.body.isEmpty()) {
    reply = _manager->get(networkReq);
  } else if (method == "HEAD") {
    reply = _manager->head(networkReq);
  } else if (method == "DELETE" && request.body.isEmpty()) {
    reply = _manager->deleteResource(networkReq);
  } else if (method == "PUT") {
    reply = _manager->put(networkReq, request.body);
  } else if (isIdempotent(method)) {
    // The remaining idempotent methods, and GET or DELETE with a body, go as a plain QByteArray
    // that Qt may send again.
    reply = _manager->sendCustomRequest(networkReq, method, request.body);
  } else {
    // Read straight from a body that cannot rewind: Qt then never sends it twice.
    auto *body = new OneShotBody(request.body);
    networkReq.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
    // Qt then reads from the device itself instead of copying the body into a buffer it could
    // replay.
    networkReq.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    reply = method == "POST" ? _manager->post(networkReq, body) : _manager->sendCustomRequest(networkReq, method, body);
    // Parenting ties the body's lifetime to the reply's.
    body->setParent(reply);
  }

  auto self = shared_from_this();
  auto exchange = HttpExchange::start(reply, mode, _options, self, cancel);
  const quint64 id = _nextId++;
  const QString host = hostKey(request.url);
  // Ids grow with every send, so walking the ordered map visits a host's exchanges in the order
  // sent, which _armConnectLimits relies on.
  _inFlight.emplace(id, InFlight{host, exchange});
  std::weak_ptr<HttpClient> weakSelf = self;
  // The callback captures this raw; the weak lock checks that the client still exists before its
  // maps are touched.
  exchange->setOnEnd([weakSelf, this, id, host]() {
    if (!weakSelf.lock()) return;
    _inFlight.erase(id);
    _armConnectLimits(host);
  });
  // Called right after the insert, so a new exchange among the first six running for its host gets
  // its limit at once.
  _armConnectLimits(host);
  return exchange;
}

QCoro::Task<HttpResponse> NetworkHttpClient::send(HttpRequest request, CancelToken cancel) {
  // Holds the client alive across the suspension.
  auto self = shared_from_this();
  QElapsedTimer timer;
  timer.start();
  // The exception is kept so the "failed" line, with status 0, is logged before it is rethrown to
  // the caller.
  std::exception_ptr failure;
  try {
    auto exchange = _start(request, HttpExchange::Mode::Buffered, cancel);
    auto waiter = exchange->untilEnd();
    co_await waiter;
    HttpResponse response = exchange->takeResponse();
    logExchange(request.method, request.url, response.statusCode, timer, "ended");
    co_return response;
  } catch (...) {
    failure = std::current_exception();
  }
  logExchange(request.method, request.url, 0, timer, "failed");
  std::rethrow_exception(failure);
}

QCoro::Task<StreamedHttpResponse> NetworkHttpClient::sendStreamed(HttpRequest request, CancelToken cancel) {
  auto self = shared_from_this();
  QElapsedTimer timer;
  timer.start();
  std::exception_ptr failure;
  try {
    std::optional<StreamedHttpResponse> response;
    // GET or HEAD without a body, with a positive readBufferSize, runs on its own connection;
    // everything else goes through Qt.
    if (SocketExchange::serves(request, _options)) {
      auto exchange = _startOnOwnConnection(request, cancel);
      auto waiter = exchange->untilHead();
      co_await waiter;
      response.emplace(exchange->takeStreamedResponse());
    } else {
      auto exchange = _start(request, HttpExchange::Mode::Streamed, cancel);
      auto waiter = exchange->untilHead();
      co_await waiter;
      response.emplace(exchange->takeStreamedResponse());
    }
    logExchange(request.method, request.url, response->statusCode, timer, "head");
    co_return std::move(*response);
  } catch (...) {
    failure = std::current_exception();
  }
  logExchange(request.method, request.url, 0, timer, "failed");
  std::rethrow_exception(failure);
}

QCoro::Task<HttpResponse> NetworkHttpClient::sendMultipart(QUrl url, HttpHeaders headers, QList<MultipartPart> parts,
                                                           CancelToken cancel) {
  auto self = shared_from_this();
  EncodedMultipart encoded = encodeMultipart(parts);
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  // Replaces any Content-Type the caller gave, since only the generated boundary matches the body.
  request.headers.set("Content-Type", encoded.contentType);
  request.body = std::move(encoded.body);
  // As a POST, this goes through the OneShotBody branch, so Qt never sends it twice.
  HttpResponse response = co_await NetworkHttpClient::send(std::move(request), std::move(cancel));
  co_return response;
}

std::shared_ptr<SocketExchange> NetworkHttpClient::_startOnOwnConnection(const HttpRequest &request, const CancelToken &cancel) {
  _checkSendable(request, cancel);
  auto exchange = SocketExchange::start(request, _options, shared_from_this(), cancel);
  const quint64 id = _nextId++;
  _ownConnections.emplace(id, exchange);
  std::weak_ptr<HttpClient> weakSelf = shared_from_this();
  // Own connections are kept out of _inFlight, so they never count against Qt's per-host limit.
  exchange->setOnEnd([weakSelf, this, id]() {
    if (weakSelf.lock()) _ownConnections.erase(id);
  });
  return exchange;
}

void NetworkHttpClient::_armConnectLimits(const QString &host) {
  // Qt runs the first six requests of a host (in the order sent) and queues
  // the rest; a queued one starts connecting only when one of those ends.
  int running = 0;
  for (auto &[id, entry] : _inFlight) {
    if (entry.host != host) continue;
    auto exchange = entry.exchange.lock();
    // Only live exchanges that have not ended count toward the six; dead or ended entries are
    // skipped and do not use a slot.
    if (!exchange || exchange->hasEnded()) continue;
    exchange->armConnectLimit();
    if (++running == kConnectionsPerHost) break;
  }
}

void NetworkHttpClient::close() {
  if (_closed) return;
  _closed = true;
  // Ending an exchange removes it from the map: work on a copy.
  std::vector<std::shared_ptr<HttpExchange>> inFlight;
  for (auto &[id, entry] : _inFlight) {
    if (auto exchange = entry.exchange.lock()) inFlight.push_back(exchange);
  }
  std::vector<std::shared_ptr<SocketExchange>> ownConnections;
  for (auto &[id, weak] : _ownConnections) {
    if (auto exchange = weak.lock()) ownConnections.push_back(exchange);
  }
  const QString closed = QStringLiteral("Connection closed by the client");
  for (auto &exchange : inFlight) exchange->abortWith(closed);
  for (auto &exchange : ownConnections) exchange->abortWith(closed);
}

} // namespace orvel
