#pragma once
// HttpClient over one QNetworkAccessManager (one connection pool). A
// streamed GET with a read bound (a large body, such as a media file) runs
// on a connection and thread of its own instead (SocketExchange).
#include "platform/http/http_client.h"
#include "platform/http/http_exchange.h"
#include "platform/http/socket_exchange.h"

#include <QNetworkAccessManager>

#include <map>

namespace orvel {

class NetworkHttpClient final : public HttpClient {
public:
  explicit NetworkHttpClient(Options options);
  ~NetworkHttpClient() override;

  QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken cancel) override;
  QCoro::Task<StreamedHttpResponse> sendStreamed(HttpRequest request, CancelToken cancel) override;
  QCoro::Task<HttpResponse> sendMultipart(QUrl url, HttpHeaders headers, QList<MultipartPart> parts, CancelToken cancel) override;

  void close() override;
  bool isClosed() const override { return _closed; }
  const Options &options() const override { return _options; }

private:
  // Fails at once when closed, cancelled or for a URL we do not speak.
  void _checkSendable(const HttpRequest &request, const CancelToken &cancel) const;
  // Sends the request through Qt.
  std::shared_ptr<HttpExchange> _start(const HttpRequest &request, HttpExchange::Mode mode, const CancelToken &cancel);

  std::shared_ptr<SocketExchange> _startOnOwnConnection(const HttpRequest &request, const CancelToken &cancel);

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
  std::map<quint64, std::weak_ptr<SocketExchange>> _ownConnections;
};

} // namespace orvel
