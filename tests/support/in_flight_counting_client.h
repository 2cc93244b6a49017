#pragma once
// A transport that counts its requests on the wire, for tests that move
// virtual time.
#include "support/forwarding_http_client.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvel::test {

// Runs when a POST's whole answer has arrived, before its caller reads it.
using AnswerHook = std::function<void(const HttpResponse &)>;

// A transport that counts the requests it has on the wire, so that a test
// moves virtual time only while none is (a request's own time-outs never
// fire by accident).
class InFlightCountingClient final : public ForwardingHttpClient {
public:
  InFlightCountingClient(std::shared_ptr<HttpClient> inner, std::shared_ptr<int> inFlight,
                         std::shared_ptr<AnswerHook> afterPostAnswer = nullptr)
      : ForwardingHttpClient(std::move(inner)), _inFlight(std::move(inFlight)), _afterPostAnswer(std::move(afterPostAnswer)) {}
  QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken cancel) override {
    auto transport = inner();
    auto count = _inFlight;
    auto hook = _afterPostAnswer;
    const bool isPost = request.method == "POST";
    ++*count;
    std::exception_ptr error;
    HttpResponse response;
    try {
      response = co_await transport->send(std::move(request), cancel);
    } catch (...) {
      error = std::current_exception();
    }
    --*count;
    if (error) std::rethrow_exception(error);
    if (isPost && hook && *hook) (*hook)(response);
    co_return response;
  }
  QCoro::Task<StreamedHttpResponse> sendStreamed(HttpRequest request, CancelToken cancel) override {
    auto transport = inner();
    auto count = _inFlight;
    ++*count;
    std::exception_ptr error;
    std::optional<StreamedHttpResponse> response;
    try {
      response.emplace(co_await transport->sendStreamed(std::move(request), cancel));
    } catch (...) {
      error = std::current_exception();
    }
    --*count;
    if (error) std::rethrow_exception(error);
    co_return std::move(*response);
  }

private:
  std::shared_ptr<int> _inFlight;
  std::shared_ptr<AnswerHook> _afterPostAnswer;
};

} // namespace orvel::test
