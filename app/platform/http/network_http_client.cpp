#include "platform/http/network_http_client.h"

#include <QNetworkRequest>

namespace orvel {

namespace {

// "application/json" bodies are UTF-8; say so unless the caller did.
QByteArray withJsonCharset(const QByteArray &contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  if (parts.first().trimmed().toLower() != "application/json") return contentType;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    if (parts[i].split('=').first().trimmed().toLower() == "charset") return contentType;
  }
  return contentType + "; charset=utf-8";
}

QNetworkRequest networkRequest(const HttpRequest &request, bool multipart) {
  QNetworkRequest result(request.url);
  result.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // HTTP/1.1 only: the limits follow per-request signals of that protocol.
  result.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  result.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  result.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  for (const auto &[name, value] : request.headers.entries()) {
    // The body's length is ours to state; a multipart body brings its own type.
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) continue;
    const bool isContentType = name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    if (isContentType && multipart) continue;
    const QByteArray sent = isContentType ? withJsonCharset(value) : value;
    // QNetworkRequest keeps one value per name: repeated headers are joined.
    if (result.hasRawHeader(name)) result.setRawHeader(name, result.rawHeader(name) + ", " + sent);
    else result.setRawHeader(name, sent);
  }
  return result;
}

// Quotes a form-data parameter the way browsers do.
QByteArray formQuoted(const QByteArray &value) {
  QByteArray escaped = value;
  escaped.replace("\r\n", "%0D%0A").replace('\r', "%0D").replace('\n', "%0A").replace('"', "%22");
  return '"' + escaped + '"';
}

QHttpMultiPart *multipartBody(const QList<MultipartPart> &parts) {
  auto *body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  for (const MultipartPart &part : parts) {
    QHttpPart httpPart;
    QByteArray disposition = "form-data; name=" + formQuoted(part.name);
    if (part.fileName) disposition += "; filename=" + formQuoted(part.fileName->toUtf8());
    httpPart.setRawHeader("Content-Disposition", disposition);
    if (!part.contentType.isEmpty()) httpPart.setRawHeader("Content-Type", part.contentType);
    httpPart.setBody(part.data);
    body->append(httpPart);
  }
  return body;
}

QString safeUrlText(const QUrl &url) {
  return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

NetworkHttpClient::NetworkHttpClient(Options options) : _options(options), _manager(new QNetworkAccessManager) {}

NetworkHttpClient::~NetworkHttpClient() { delete _manager; }

std::shared_ptr<HttpExchange> NetworkHttpClient::_start(const HttpRequest &request, HttpExchange::Mode mode,
                                                        QHttpMultiPart *multipart) {
  std::unique_ptr<QHttpMultiPart> ownedMultipart(multipart);
  if (_closed) throw HttpClientException(QStringLiteral("Client is already closed."));
  const QString scheme = request.url.scheme().toLower();
  if (!request.url.isValid() || request.url.host().isEmpty() || (scheme != "http" && scheme != "https"))
    throw HttpClientException(QStringLiteral("Unsupported URL (") + safeUrlText(request.url) + QStringLiteral(")"));
  if (request.method.isEmpty())
    throw HttpClientException(QStringLiteral("Missing request method (") + safeUrlText(request.url) + QStringLiteral(")"));

  const QNetworkRequest networkReq = networkRequest(request, multipart != nullptr);
  QNetworkReply *reply = nullptr;
  const QByteArray method = request.method.toUpper();
  if (multipart) {
    reply = _manager->post(networkReq, ownedMultipart.get());
    ownedMultipart.release()->setParent(reply);
  } else if (method == "GET" && request.body.isEmpty()) {
    reply = _manager->get(networkReq);
  } else if (method == "HEAD") {
    reply = _manager->head(networkReq);
  } else if (method == "DELETE" && request.body.isEmpty()) {
    reply = _manager->deleteResource(networkReq);
  } else if (method == "POST") {
    reply = _manager->post(networkReq, request.body);
  } else if (method == "PUT") {
    reply = _manager->put(networkReq, request.body);
  } else {
    reply = _manager->sendCustomRequest(networkReq, method, request.body);
  }

  if (_options.readBufferSize > 0) reply->setReadBufferSize(_options.readBufferSize);
  auto self = shared_from_this();
  auto exchange = HttpExchange::start(reply, mode, _options, self);
  const quint64 id = _nextId++;
  _inFlight.emplace(id, exchange);
  std::weak_ptr<HttpClient> weakSelf = self;
  exchange->setOnEnd([weakSelf, this, id]() {
    if (weakSelf.lock()) _inFlight.erase(id);
  });
  return exchange;
}

QCoro::Task<HttpResponse> NetworkHttpClient::send(HttpRequest request) {
  auto self = shared_from_this();
  auto exchange = _start(request, HttpExchange::Mode::Buffered);
  auto waiter = exchange->untilEnd();
  co_await waiter;
  co_return exchange->takeResponse();
}

QCoro::Task<StreamedHttpResponse> NetworkHttpClient::sendStreamed(HttpRequest request) {
  auto self = shared_from_this();
  auto exchange = _start(request, HttpExchange::Mode::Streamed);
  auto waiter = exchange->untilHead();
  co_await waiter;
  co_return exchange->takeStreamedResponse();
}

QCoro::Task<HttpResponse> NetworkHttpClient::sendMultipart(QUrl url, HttpHeaders headers, QList<MultipartPart> parts) {
  auto self = shared_from_this();
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  auto exchange = _start(request, HttpExchange::Mode::Buffered, multipartBody(parts));
  auto waiter = exchange->untilEnd();
  co_await waiter;
  co_return exchange->takeResponse();
}

void NetworkHttpClient::close() {
  if (_closed) return;
  _closed = true;
  // Ending an exchange removes it from the map: work on a copy.
  std::vector<std::shared_ptr<HttpExchange>> inFlight;
  for (auto &[id, weak] : _inFlight) {
    if (auto exchange = weak.lock()) inFlight.push_back(exchange);
  }
  for (auto &exchange : inFlight) exchange->abortWith(QStringLiteral("Connection closed by the client"));
}

} // namespace orvel
