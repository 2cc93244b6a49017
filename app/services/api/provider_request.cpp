/*
 * Shared transport for the chat providers. jsonPost builds a POST, sendWithin awaits a whole
 * response under a timer limit, and aiReply wraps reply text as a message. providerStream runs
 * pump lazily: pump awaits the head under the plan's limit, turns a non-200 head into the plan's
 * status error, and otherwise feeds body chunks to the provider's parser. It stops at the body's
 * end, at the parser's stop or at a cancel, and maps each failure before closing the stream.
 */
#include "services/api/provider_request.h"

#include "core/stream_reader.h"
#include "core/task_timeout.h"
#include "services/api/api_service_base.h"

namespace orvel {

QCoro::Task<HttpResponse> sendWithin(Timers &timers, std::shared_ptr<HttpClient> client, HttpRequest request, CancelToken cancel,
                                     std::chrono::milliseconds limit, ErrorFactory timeoutError) {
  // attempt is handed to withTimeout along with the request's token, so the limit can abort this
  // request.
  CancelSource attempt(cancel);
  try {
    co_return co_await withTimeout(timers, client->send(std::move(request), attempt.token()), limit,
                                   QStringLiteral("Future not completed"), attempt);
  } catch (const TimeoutException &) {
    // Only the time-out is replaced; any other failure leaves as thrown.
    std::rethrow_exception(timeoutError());
  }
}

HttpRequest jsonPost(const QString &url, HttpHeaders headers, const Json &body) {
  HttpRequest request;
  request.method = "POST";
  request.url = QUrl(url);
  // set, unlike add, leaves one Content-Type even if the given headers carried one.
  headers.set("Content-Type", "application/json; charset=utf-8");
  request.headers = std::move(headers);
  request.body = QByteArray::fromStdString(toJsonText(body));
  return request;
}

ChatMessage aiReply(const ApiServiceBase &service, QString content) {
  ChatMessage reply;
  reply.content = std::move(content);
  reply.type = MessageType::ai;
  reply.timestamp = DateTime::now();
  reply.aiService = service.service();
  return reply;
}

namespace {

QCoro::Task<void> pump(std::shared_ptr<ApiServiceBase> service, std::shared_ptr<StreamController<QString>> out,
                       ProviderStream plan) {
  // One source per attempt: the listener leaving (at any await), the head
  // limit and the service's cancel all abort the request on the wire.
  CancelSource attempt(service->cancelToken());
  // The hook is empty until the head arrives, so a cancel before then only cancels the attempt.
  // Afterwards it also cancels the body reader.
  auto cancelHook = std::make_shared<std::function<void()>>();
  out->setOnCancel([attempt, cancelHook]() mutable {
    attempt.cancel();
    if (*cancelHook) (*cancelHook)();
  });
  try {
    HttpRequest request = plan.buildRequest();
    std::shared_ptr<HttpClient> client = service->client();
    StreamedHttpResponse head;
    try {
      head = co_await withTimeout(service->timers(), client->sendStreamed(std::move(request), attempt.token()), plan.headTimeout,
                                  QStringLiteral("Future not completed"), attempt);
    } catch (const TimeoutException &) {
      std::rethrow_exception(plan.headTimeoutError());
    }
    auto reader = std::make_shared<StreamReader<QByteArray>>(head.body);
    std::weak_ptr<StreamReader<QByteArray>> weakReader = reader;
    *cancelHook = [weakReader]() {
      if (auto r = weakReader.lock()) r->cancel();
    };
    // A listener that left during the head wait gets neither an error nor a close.
    if (out->isCancelled()) co_return;

    if (head.statusCode != 200) {
      QByteArray body;
      while (auto piece = co_await reader->next()) body += *piece;
      if (out->isCancelled()) co_return;
      std::rethrow_exception(plan.statusError(head.statusCode, QString::fromUtf8(body)));
    }

    std::weak_ptr<StreamController<QString>> weakOut = out;
    std::weak_ptr<ApiServiceBase> weakService = service;
    auto parser = plan.makeParser(
        [weakOut](QString piece) {
          if (auto o = weakOut.lock()) o->add(std::move(piece));
        },
        [weakService]() {
          auto s = weakService.lock();
          return !s || s->isCancelled();
        });
    bool bodyEnded = false;
    while (true) {
      std::optional<QByteArray> piece = co_await reader->next();
      // This check follows every await, so a cancel arriving mid-read ends the run silently.
      if (out->isCancelled()) co_return;
      if (!piece) {
        bodyEnded = true;
        break;
      }
      // A parser stop, such as Perplexity's "[DONE]", leaves bodyEnded false for finish.
      if (!parser->feed(*piece)) break;
    }
    parser->finish(bodyEnded);
    // The reader is cancelled here because the parser may have stopped before the body ended.
    reader->cancel();
    out->close();
  } catch (...) {
    // Once the listener has left, failures are dropped rather than added to a stream nobody reads.
    if (!out->isCancelled()) {
      out->addError(mapProviderFailure(std::current_exception(), /*streamed=*/true, plan.mapping));
      out->close();
    }
  }
  *cancelHook = nullptr;
}

} // namespace

Stream<QString> providerStream(std::shared_ptr<ApiServiceBase> service, ProviderStream plan) {
  // Each listen copies the plan into a new pump run.
  return Stream<QString>::lazy([service, plan](std::shared_ptr<StreamController<QString>> out) { pump(service, out, plan); });
}

} // namespace orvel
