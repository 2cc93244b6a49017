/*
 * Implements the machinery shared by the AI services. sendMessage and streamResponse wrap a
 * subclass's sendRequest or streamRequest. Each opens a crash-report transaction when reporting is
 * on, tags it with the service, model and message sizes, applies requestTimeout, and records
 * success or failure before passing the result on. The time-out covers a send as a whole, but for
 * a stream it covers the gap between pieces. cancelCurrentRequest closes the client, marks the
 * service cancelled and cancels the operations token; the next client() call sees the mark and
 * swaps in a fresh client. A request id lasts across calls until refreshForNewSend replaces it.
 */
#include "services/api/api_service_base.h"

#include "core/stream_timeout.h"
#include "core/task_timeout.h"
#include "models/claude_model_selection.h"
#include "models/provider_model_catalogue.h"
#include "services/api/api_crash_reporting.h"
#include "services/api/api_proxy_config.h"
#include "services/api/secure_http_client.h"

#include <QUuid>

namespace orvel {

namespace {

// The fields shared by transactions and failure reports. The model is the effective model at the
// moment of the call.
Json requestData(const ApiServiceBase &self, const QString &message, const QList<ChatMessage> &history) {
  Json data = Json::object();
  data["service"] = self.service().name().toStdString();
  data["service_type"] = aiServiceTypeToText(self.service().type()).toStdString();
  data["model"] = self.effectiveModel().toStdString();
  data["message_length"] = message.size();
  data["history_count"] = history.size();
  return data;
}

// A null transaction, as when reporting is off, is skipped. Each top-level key becomes one setData
// call.
void putData(const std::shared_ptr<ReportTransaction> &transaction, const Json &data) {
  if (!transaction) return;
  for (auto it = data.begin(); it != data.end(); ++it) transaction->setData(QString::fromStdString(it.key()), it.value());
}

// Truncates rather than rounds: 1500 ms gives 1.
qint64 wholeSeconds(std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

} // namespace

// The reporter starts disabled and the proxy config starts without a credential source. A service
// used without setup therefore reports nothing and sends an Authorization header with an empty
// token.
ApiServiceBase::ApiServiceBase(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients)
    : _service(std::move(service)), _clients(clients ? std::move(clients) : std::make_shared<SecureHttpClient>()),
      _client(_clients->createClient()), _reporting(ApiCrashReporting::disabled()),
      _proxy(std::make_shared<const ApiProxyConfig>()) {}

void ApiServiceBase::setProxyConfig(std::shared_ptr<const ApiProxyConfig> proxy) {
  // A null argument installs a fresh default config, which keeps proxyConfig() non-null.
  _proxy = proxy ? std::move(proxy) : std::make_shared<const ApiProxyConfig>();
}

ApiServiceBase::~ApiServiceBase() = default;

Timers &ApiServiceBase::timers() const { return timersOr(_timers); }

void ApiServiceBase::setCrashReporting(std::shared_ptr<ApiCrashReporting> reporting) {
  _reporting = reporting ? std::move(reporting) : ApiCrashReporting::disabled();
}

QString ApiServiceBase::effectiveModel() const {
  return _service->getEffectiveModel(_claudeModelService.get(), _remoteModelConfigService.get());
}

std::shared_ptr<HttpClient> ApiServiceBase::client() {
  // Returns the current client unless a cancel happened. While a swap is under way, it returns the
  // current client instead of starting a second swap.
  if (!_isCancelled || _isRecreatingClient) return _client;
  _isRecreatingClient = true;
  // A close that throws is ignored; the new client is made either way.
  try {
    _client->close();
  } catch (...) {}
  _client = _clients->createClient();
  _isCancelled = false;
  _isRecreatingClient = false;
  return _client;
}

HttpHeaders ApiServiceBase::proxyHeaders() {
  HttpHeaders headers;
  headers.add("Content-Type", "application/json");
  // The cached token is read without refreshing it. It stays empty until refreshAuthToken has
  // succeeded on this config.
  headers.add("Authorization", "Bearer " + _proxy->cachedToken().toUtf8());
  headers.add("X-Request-Id", requestId().toUtf8());
  headers.add("X-Platform", "macos");
  const QString appCheck = _proxy->appCheckToken();
  if (!appCheck.isEmpty()) headers.add("X-Firebase-AppCheck", appCheck.toUtf8());
  return headers;
}

void ApiServiceBase::refreshForNewSend() { _refreshRequestId(); }

QString ApiServiceBase::_refreshRequestId() {
  _requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  return *_requestId;
}

QString ApiServiceBase::requestId() {
  // The id is made lazily on first use and kept until the next refresh.
  if (!_requestId) return _refreshRequestId();
  return *_requestId;
}

QCoro::Task<ChatMessage> ApiServiceBase::sendMessage(QString message, QList<ChatMessage> history) {
  auto self = shared_from_this();
  // A local reference keeps this reporter alive across the awaits, even if setCrashReporting
  // replaces _reporting meanwhile.
  const std::shared_ptr<ApiCrashReporting> reporter = _reporting;
  ApiCrashReporting &reporting = *reporter;
  const bool reportingOn = reporting.isEnabled();
  std::shared_ptr<ReportTransaction> transaction =
      reportingOn ? reporting.startTransaction(QStringLiteral("api_request"), QStringLiteral("http.client")) : nullptr;
  // Every send gets a new request id before the report data and the headers read it.
  refreshForNewSend();
  const Json data = requestData(*this, message, history);
  putData(transaction, data);

  std::optional<ChatMessage> reply;
  std::exception_ptr failure;
  try {
    const QString limitText = QStringLiteral("Request timed out after %1s").arg(wholeSeconds(requestTimeout()));
    // The time-out stops the send's requests, not only its result.
    CancelSource send(cancelToken());
    // The send source is built from the operations token, and its own token goes to sendRequest.
    // withTimeout receives the source so it can cancel it when time runs out.
    reply = co_await withTimeout(timers(), sendRequest(message, history, send.token()), requestTimeout(), limitText, send);
  } catch (...) {
    // The failure is held rather than rethrown here, so the transaction and report can be
    // completed, including the awaited finish, before it propagates.
    failure = std::current_exception();
  }

  if (!failure) {
    if (transaction) transaction->setStatus(QStringLiteral("ok"));
    // isEnabled is asked again here, rather than reusing the value read at the start.
    if (reporting.isEnabled()) {
      reporting.addBreadcrumb(
          QStringLiteral("API request completed"), QStringLiteral("api"), ReportLevel::info,
          Json{{"service", data["service"]}, {"model", data["model"]}, {"response_length", reply->content.size()}});
    }
  } else {
    if (transaction) {
      transaction->setStatus(QStringLiteral("internal_error"));
      transaction->setThrowable(failure);
    }
    if (reporting.isEnabled()) {
      ReportCapture capture;
      capture.withStackTrace = true;
      capture.tags = {{QStringLiteral("error_type"), QStringLiteral("api_request")}};
      capture.level = ReportLevel::error;
      capture.contextName = QStringLiteral("api_context");
      capture.context =
          Json{{"service_name", data["service"]},     {"service_type", data["service_type"]}, {"model", data["model"]},
               {"base_url", baseUrl().toStdString()}, {"content_length", message.size()},     {"history_count", history.size()}};
      reporting.captureException(failure, std::move(capture));
    }
  }
  // The transaction is finished on both paths before the reply or the failure leaves.
  if (transaction) co_await transaction->finish();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*reply);
}

Stream<QString> ApiServiceBase::streamResponse(QString message, QList<ChatMessage> history, bool isRetry) {
  auto self = shared_from_this();
  // Nothing runs until the stream is listened to. The lambda holds self, so the service lives as
  // long as the stream might still start.
  return Stream<QString>::lazy([self, message, history, isRetry](std::shared_ptr<StreamController<QString>> out) {
    self->_startStream(out, message, history, isRetry);
  });
}

void ApiServiceBase::_startStream(const std::shared_ptr<StreamController<QString>> &out, const QString &message,
                                  const QList<ChatMessage> &history, bool isRetry) {
  // State shared by the three listen callbacks and the cancel handler. The settled flag makes
  // finish, and the recording of the outcome, happen once, whichever of error, done or cancel
  // comes first.
  struct State {
    std::shared_ptr<ApiCrashReporting> reporting;
    std::shared_ptr<ReportTransaction> transaction;
    Subscription inner;
    int chunks = 0;
    bool settled = false;
    void finish() {
      if (settled) return;
      settled = true;
      if (transaction) transaction->finish();
    }
  };
  auto state = std::make_shared<State>();
  state->reporting = _reporting;
  ApiCrashReporting &reporting = *state->reporting;
  if (reporting.isEnabled()) {
    state->transaction = reporting.startTransaction(QStringLiteral("api_stream"), QStringLiteral("http.client.stream"));
  }
  // A retry keeps the previous attempt's request id, so headers built for the retry reuse the same
  // id.
  if (!isRetry) refreshForNewSend();
  const Json data = requestData(*this, message, history);
  putData(state->transaction, data);
  if (reporting.isEnabled()) {
    reporting.addBreadcrumb(QStringLiteral("Stream request started"), QStringLiteral("api"), ReportLevel::info,
                            Json{{"service", data["service"]}, {"model", data["model"]}});
  }

  const qint64 seconds = wholeSeconds(requestTimeout());
  // The limit covers the gap between pieces, not the whole stream. With a 30 s limit, a stream
  // that sends a piece every 20 s never times out, while 30 s of silence ends it with a
  // TimeoutException.
  Stream<QString> inner = withInactivityTimeout(timers(), streamRequest(message, history), requestTimeout(), [seconds]() {
    return std::make_exception_ptr(TimeoutException(QStringLiteral("No data received for %1s during stream").arg(seconds)));
  });

  std::weak_ptr<StreamController<QString>> weakOut = out;
  // Copied out as plain strings so the callbacks do not hold on to the report data.
  const std::string serviceName = data["service"].get<std::string>();
  const std::string model = data["model"].get<std::string>();
  // Cancelling the outer stream cancels the inner subscription and finishes the transaction
  // without setting a status.
  out->setOnCancel([state]() {
    state->inner.cancel();
    state->finish();
  });
  state->inner = inner.listen(
      [state, weakOut](const QString &piece) {
        // Pieces are counted even after the outer controller is gone; they are then dropped.
        ++state->chunks;
        if (auto o = weakOut.lock()) o->add(piece);
      },
      [state, weakOut, serviceName, model](std::exception_ptr error) {
        // Cancelling the inner stream below destroys this closure: work on copies.
        const auto keep = state;
        const auto o = weakOut.lock();
        const std::string name = serviceName, modelName = model;
        if (keep->settled) return;
        ApiCrashReporting &r = *keep->reporting;
        // A time-out is reported at warning level with status deadline_exceeded, and the error is
        // not attached to the transaction. Any other error is reported at error level with the
        // stream's context.
        const bool timedOut = errorIs<TimeoutException>(error);
        if (keep->transaction) {
          keep->transaction->setStatus(timedOut ? QStringLiteral("deadline_exceeded") : QStringLiteral("internal_error"));
          if (!timedOut) keep->transaction->setThrowable(error);
        }
        if (r.isEnabled()) {
          ReportCapture capture;
          if (timedOut) {
            capture.tags = {{QStringLiteral("error_type"), QStringLiteral("stream_timeout")}};
            capture.level = ReportLevel::warning;
          } else {
            capture.tags = {{QStringLiteral("error_type"), QStringLiteral("stream_error")}};
            capture.level = ReportLevel::error;
            capture.contextName = QStringLiteral("stream_context");
            capture.context = Json{{"service", name}, {"model", modelName}};
          }
          r.captureException(error, std::move(capture));
        }
        // The transaction is finished and the inner stream cancelled before the error is
        // forwarded, so reporting is done before the outer listener sees the error.
        keep->finish();
        keep->inner.cancel();
        if (o) {
          o->addError(error);
          o->close();
        }
      },
      [state, weakOut, serviceName]() {
        // A completion after an error or a cancel records nothing, but the outer stream is still
        // closed.
        if (!state->settled) {
          if (state->transaction) {
            state->transaction->setStatus(QStringLiteral("ok"));
            state->transaction->setData(QStringLiteral("chunks_received"), state->chunks);
          }
          ApiCrashReporting &r = *state->reporting;
          if (r.isEnabled()) {
            r.addBreadcrumb(QStringLiteral("Stream completed"), QStringLiteral("api"), ReportLevel::info,
                            Json{{"service", serviceName}, {"chunks", state->chunks}});
          }
          state->finish();
        }
        if (auto o = weakOut.lock()) o->close();
      });
}

void ApiServiceBase::cancelCurrentRequest() {
  // Set first, so the next client() call replaces the closed client.
  _isCancelled = true;
  // The close names the failure of requests in flight; the token then
  // reaches what has not reached the client yet.
  if (!_isRecreatingClient) {
    // Skipped during a swap, because client() closes the old client itself.
    try {
      _client->close();
    } catch (...) {}
  }
  _cancelOperations();
}

void ApiServiceBase::dispose() {
  // Closes the client and cancels the running operations' token.
  try {
    _client->close();
  } catch (...) {}
  _cancelOperations();
}

void ApiServiceBase::_cancelOperations() {
  // The source is swapped for a fresh one before cancelling, so operations started afterwards get
  // an uncancelled token while the old ones stop.
  CancelSource running = std::exchange(_operations, CancelSource());
  running.cancel();
}

} // namespace orvel
