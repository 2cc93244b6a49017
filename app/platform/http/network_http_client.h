#pragma once
// HttpClient over one QNetworkAccessManager (one connection pool).
#include "platform/http/http_client.h"
#include "platform/http/http_exchange.h"

#include <QNetworkAccessManager>

#include <map>

namespace orvel {

class NetworkHttpClient final : public HttpClient {
public:
  explicit NetworkHttpClient(Options options);
  ~NetworkHttpClient() override;

  QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken cancel) override;
  QCoro::Task<StreamedHttpResponse> sendStreamed(HttpRequest request, CancelToken cancel) override;
  QCoro::Task<HttpResponse> sendMultipart(QUrl url, HttpHeaders headers, QList<MultipartPart> parts,
                                          CancelToken cancel) override;

  void close() override;
  bool isClosed() const override { return _closed; }
  const Options &options() const override { return _options; }

private:
  // Sends the request; fails at once when closed or for a URL we do not speak.
  std::shared_ptr<HttpExchange> _start(const HttpRequest &request, HttpExchange::Mode mode, const CancelToken &cancel);

  // Starts the connection limit of the requests Qt runs now for host.
  void _armConnectLimits(const QString &host);

  // Qt's connections per host for HTTP/1.1.
  static constexpr int kConnectionsPerHost = 6;
  struct InFlight {
    QString host;
    std::weak_ptr<HttpExchange> exchange;
  };

  Options _options;
  QNetworkAccessManager *_manager;
  bool _closed = false;
  quint64 _nextId = 1;
  std::map<quint64, InFlight> _inFlight; // in the order sent
};

} // namespace orvel
