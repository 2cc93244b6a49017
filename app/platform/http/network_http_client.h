#pragma once
// HttpClient over one QNetworkAccessManager (one connection pool).
#include "platform/http/http_client.h"
#include "platform/http/http_exchange.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>

#include <unordered_map>

namespace orvel {

class NetworkHttpClient final : public HttpClient {
public:
  explicit NetworkHttpClient(Options options);
  ~NetworkHttpClient() override;

  QCoro::Task<HttpResponse> send(HttpRequest request) override;
  QCoro::Task<StreamedHttpResponse> sendStreamed(HttpRequest request) override;
  QCoro::Task<HttpResponse> sendMultipart(QUrl url, HttpHeaders headers, QList<MultipartPart> parts) override;

  void close() override;
  bool isClosed() const override { return _closed; }
  const Options &options() const override { return _options; }

private:
  // Sends the request; fails at once when closed or for a URL we do not speak.
  std::shared_ptr<HttpExchange> _start(const HttpRequest &request, HttpExchange::Mode mode,
                                       QHttpMultiPart *multipart = nullptr);

  Options _options;
  QNetworkAccessManager *_manager;
  bool _closed = false;
  quint64 _nextId = 1;
  std::unordered_map<quint64, std::weak_ptr<HttpExchange>> _inFlight;
};

} // namespace orvel
