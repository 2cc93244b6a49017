/*
 * Wraps another HTTP client and records each request it passes on, so tests can count calls by
 * path. All three send methods append to one shared list in call order; only send fills in the
 * response after the inner call returns, while streamed and multipart requests stay recorded
 * without one. A running send keeps the list alive through its own pointer.
 */
#pragma once
// Passes every request to a real client and keeps what went and came back,
// so tests against a real backend can tell which calls were made.
#include "platform/http/http_client.h"

#include <QList>

namespace orvel::test {

class CountingHttpClient final : public HttpClient {
public:
  struct Exchange {
    HttpRequest request;
    std::optional<HttpResponse> response;
  };

  explicit CountingHttpClient(std::shared_ptr<HttpClient> inner = HttpClient::create()) : _inner(std::move(inner)) {}

  QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken cancel = {}) override {
    auto exchanges = _exchanges;
    // The slot is chosen before awaiting, since other sends may append meanwhile; if the inner
    // send throws, the slot keeps no response.
    const qsizetype index = exchanges->size();
    exchanges->append({request, std::nullopt});
    HttpResponse response = co_await _inner->send(std::move(request), cancel);
    (*exchanges)[index].response = response;
    co_return response;
  }
  QCoro::Task<StreamedHttpResponse> sendStreamed(HttpRequest request, CancelToken cancel = {}) override {
    _exchanges->append({request, std::nullopt});
    return _inner->sendStreamed(std::move(request), cancel);
  }
  QCoro::Task<HttpResponse> sendMultipart(QUrl url, HttpHeaders headers, QList<MultipartPart> parts,
                                          CancelToken cancel = {}) override {
    // A multipart request is recorded as a POST with no body; its parts are not kept.
    _exchanges->append({HttpRequest{"POST", url, headers, {}}, std::nullopt});
    return _inner->sendMultipart(std::move(url), std::move(headers), std::move(parts), cancel);
  }
  void close() override { _inner->close(); }
  bool isClosed() const override { return _inner->isClosed(); }
  const Options &options() const override { return _inner->options(); }

  const QList<Exchange> &exchanges() const { return *_exchanges; }
  // Requests whose path contains the text.
  int countTo(const QString &pathPart) const {
    int n = 0;
    for (const auto &e : *_exchanges)
      if (e.request.url.path().contains(pathPart)) ++n;
    return n;
  }

private:
  std::shared_ptr<HttpClient> _inner;
  std::shared_ptr<QList<Exchange>> _exchanges = std::make_shared<QList<Exchange>>();
};

} // namespace orvel::test
