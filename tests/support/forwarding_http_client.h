#pragma once
// A transport that hands every call to another one. Tests derive from it
// and override only the calls they watch or break.
#include "platform/http/http_client.h"

#include <memory>

namespace orvel::test {

class ForwardingHttpClient : public HttpClient {
public:
  explicit ForwardingHttpClient(std::shared_ptr<HttpClient> inner) : _inner(std::move(inner)) {}

  QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken cancel) override {
    return _inner->send(std::move(request), cancel);
  }
  QCoro::Task<StreamedHttpResponse> sendStreamed(HttpRequest request, CancelToken cancel) override {
    return _inner->sendStreamed(std::move(request), cancel);
  }
  QCoro::Task<HttpResponse> sendMultipart(QUrl url, HttpHeaders headers, QList<MultipartPart> parts,
                                          CancelToken cancel) override {
    return _inner->sendMultipart(std::move(url), std::move(headers), std::move(parts), cancel);
  }
  void close() override { _inner->close(); }
  bool isClosed() const override { return _inner->isClosed(); }
  const Options &options() const override { return _inner->options(); }

protected:
  const std::shared_ptr<HttpClient> &inner() const { return _inner; }

private:
  std::shared_ptr<HttpClient> _inner;
};

} // namespace orvel::test
