#pragma once
// The request shapes shared by the chat providers: a whole answer within a
// limit, and a streamed answer whose body a provider's parser reads.
#include "core/stream.h"
#include "models/chat_message.h"
#include "platform/http/http_client.h"
#include "services/api/provider_errors.h"
#include "services/api/stream_body_parser.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace orvel {

class ApiServiceBase;
class Timers;

using ErrorFactory = std::function<std::exception_ptr()>;

// The whole answer; timeoutError() when the limit passes first, which also
// aborts the request. A cancel of `cancel` aborts it too. The limit runs on
// timers.
QCoro::Task<HttpResponse> sendWithin(Timers &timers, std::shared_ptr<HttpClient> client, HttpRequest request, CancelToken cancel,
                                     std::chrono::milliseconds limit, ErrorFactory timeoutError);

// A JSON POST to url with the given headers (charset added as text bodies
// carry it).
HttpRequest jsonPost(const QString &url, HttpHeaders headers, const Json &body);

struct ProviderStream {
  // Built when the stream is listened to.
  std::function<HttpRequest()> buildRequest;
  std::chrono::milliseconds headTimeout{30'000};
  ErrorFactory headTimeoutError;
  // The failure for an answer whose status is not 200 (body read whole).
  std::function<std::exception_ptr(int status, const QString &body)> statusError;
  std::function<std::unique_ptr<StreamBodyParser>(StreamBodyParser::OnPiece, StreamBodyParser::IsCancelled)> makeParser;
  FailureMappingRules mapping;
};

// The reply stream of a provider: lazy; the listener leaving, the head
// limit and the service's cancel abort the request in every phase; every
// failure passes the provider's mapping.
Stream<QString> providerStream(std::shared_ptr<ApiServiceBase> service, ProviderStream plan);

// A ChatMessage reply of the service.
ChatMessage aiReply(const ApiServiceBase &service, QString content);

} // namespace orvel
