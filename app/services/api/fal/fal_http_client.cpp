/*
 * Sends fal requests, running each attempt on a fresh HttpClient from the factory and closing it
 * afterwards. GET and HEAD go through a loop of up to kMaxRetries attempts with exponential
 * backoff and jitter, while POST is sent once. All of them share a circuit breaker: once failures
 * reach kFailuresToOpen in a row, calls are refused until kOpenPeriod passes, and a success resets
 * the count. close marks the client closed and aborts every attempt in flight, and later calls
 * throw StateError.
 */
#include "services/api/fal/fal_http_client.h"

#include "core/task_timeout.h"
#include "services/api/fal/fal_log.h"

#include <QRandomGenerator>

#include <cmath>

namespace orvel {

namespace {

// Only 429 and 5xx answers count as failures and are retried; every other status, including other
// 4xx codes, goes back to the caller.
bool isFailureStatus(int status) { return status == 429 || (status >= 500 && status <= 599); }

QString attemptsText() { return QString::number(FalHttpClient::kMaxRetries) + QStringLiteral(" attempts"); }

} // namespace

std::shared_ptr<FalHttpClient> FalHttpClient::create(ClientFactory factory, Timers &timers, Jitter jitter) {
  return std::shared_ptr<FalHttpClient>(new FalHttpClient(std::move(factory), timers, std::move(jitter)));
}

FalHttpClient::FalHttpClient(ClientFactory factory, Timers &timers, Jitter jitter)
    : _factory(std::move(factory)), _timers(timers), _jitter(std::move(jitter)) {
  // The default jitter is uniform in [0, bound).
  if (!_jitter) _jitter = [](qint64 bound) { return static_cast<qint64>(QRandomGenerator::global()->bounded(bound)); };
}

QCoro::Task<HttpResponse> FalHttpClient::getWithRetry(QUrl uri, HttpHeaders headers) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(uri);
  request.headers = std::move(headers);
  co_return co_await _requestWithRetry(std::move(request));
}

QCoro::Task<HttpResponse> FalHttpClient::headWithRetry(QUrl uri) {
  HttpRequest request;
  request.method = "HEAD";
  request.url = std::move(uri);
  co_return co_await _requestWithRetry(std::move(request));
}

QCoro::Task<HttpResponse> FalHttpClient::postNoRetry(QUrl uri, QByteArray body, HttpHeaders headers,
                                                     std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  _throwIfClosed();
  if (isCircuitOpen()) throw _openCircuitError();
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(uri);
  request.headers = std::move(headers);
  request.body = std::move(body);
  try {
    HttpResponse response = co_await _attempt(std::move(request), timeout);
    // Here a 429 counts as a success, unlike in the retry loop.
    if (response.statusCode < 500) _recordSuccess();
    else _recordFailure();
    co_return response;
  } catch (const TimeoutException &) {
    _recordFailure();
    throw FalHttpException(QStringLiteral("Submit timed out"), std::nullopt, false);
  } catch (const HttpClientException &e) {
    _recordFailure();
    throw FalHttpException(QStringLiteral("Submit network error: ") + e.textForm(), std::nullopt, false);
  }
}

QCoro::Task<HttpResponse> FalHttpClient::_requestWithRetry(HttpRequest request) {
  auto self = shared_from_this();
  _throwIfClosed();
  if (isCircuitOpen()) throw _openCircuitError();
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    // On the last attempt a failure throws instead of sleeping.
    const bool last = attempt == kMaxRetries - 1;
    std::optional<int> failedStatus;
    try {
      HttpResponse response = co_await _attempt(request, kAttemptTimeout);
      if (!isFailureStatus(response.statusCode)) {
        _recordSuccess();
        co_return response;
      }
      _recordFailure();
      if (last)
        throw FalHttpException(QStringLiteral("HTTP ") + QString::number(response.statusCode) + QStringLiteral(" after ") +
                                   attemptsText(),
                               response.statusCode, true);
      // Only an HTTP failure sets failedStatus, so a timeout or network error never gets the 429
      // doubling.
      failedStatus = response.statusCode;
    } catch (const TimeoutException &) {
      _recordFailure();
      if (last) throw FalHttpException(QStringLiteral("Request timeout after ") + attemptsText(), std::nullopt, true);
    } catch (const HttpClientException &e) {
      _recordFailure();
      if (last)
        throw FalHttpException(QStringLiteral("Network error after ") + attemptsText() + QStringLiteral(": ") + e.textForm(),
                               std::nullopt, true);
    }
    // Host and path only: the query holds the job's id.
    qCInfo(lcFal, "%s %s%s: attempt %d of %d failed (%s), retrying", request.method.constData(), qPrintable(request.url.host()),
           qPrintable(request.url.path()), attempt + 1, kMaxRetries,
           failedStatus ? qPrintable(QStringLiteral("HTTP %1").arg(*failedStatus)) : "no answer");
    co_await sleepFor(_timers, _backoff(attempt, failedStatus));
    // A close during the sleep ends the loop with StateError.
    _throwIfClosed();
  }
  // Every path of the last attempt returns or throws, so this line only guards the loop's end.
  throw StateError(QStringLiteral("FalHttpClient retry loop ended without an answer"));
}

QCoro::Task<HttpResponse> FalHttpClient::_attempt(HttpRequest request, std::chrono::milliseconds limit) {
  auto self = shared_from_this();
  std::shared_ptr<HttpClient> client = _factory(kClientOptions);
  // The attempt's client is registered in _inFlight so that close can abort it.
  _inFlight.insert(client);
  // The limit cancels the attempt, which aborts it in whatever phase it is.
  CancelSource attempt;
  std::exception_ptr failure;
  std::optional<HttpResponse> response;
  try {
    response.emplace(co_await withTimeout(_timers, client->send(std::move(request), attempt.token()), limit,
                                          QStringLiteral("Request timed out after ") + QString::number(limit.count()) + "ms",
                                          attempt));
  } catch (...) {
    // The failure is stored so that the cleanup below runs on both paths before it is rethrown.
    failure = std::current_exception();
  }
  _inFlight.erase(client);
  client->close();
  if (failure) std::rethrow_exception(failure);
  HttpResponse result = std::move(*response);
  co_return result;
}

std::chrono::milliseconds FalHttpClient::_backoff(int attempt, std::optional<int> status) {
  // The delay doubles with each attempt and is capped at kMaxDelay. For example, a 1,000 ms delay
  // gets 0 to 249 ms of jitter, and a 429 then doubles that sum.
  qint64 delay = kBaseDelay.count() * (qint64(1) << attempt);
  if (delay > kMaxDelay.count()) delay = kMaxDelay.count();
  const qint64 jitterBound = std::llround(static_cast<double>(delay) * 0.25);
  if (jitterBound > 0) delay += _jitter(jitterBound);
  if (status == 429) delay *= 2;
  return std::chrono::milliseconds(delay);
}

bool FalHttpClient::isCircuitOpen() {
  if (!_circuitOpenUntil) return false;
  // The circuit stays open until the stored time has passed. After that the failure count restarts
  // at zero.
  if (_nowMillis() <= *_circuitOpenUntil) return true;
  _circuitOpenUntil.reset();
  _consecutiveFailures = 0;
  return false;
}

void FalHttpClient::_recordSuccess() {
  _consecutiveFailures = 0;
  _circuitOpenUntil.reset();
}

void FalHttpClient::_recordFailure() {
  ++_consecutiveFailures;
  // While the count is at or above the threshold, each further failure pushes the reopen time
  // later.
  if (_consecutiveFailures >= kFailuresToOpen) _circuitOpenUntil = _nowMillis() + kOpenPeriod.count();
}

FalHttpException FalHttpClient::_openCircuitError() const {
  // The remaining time is floored to whole seconds, so 2,500 ms shows "Retry after 2s".
  const qint64 left = _circuitOpenUntil ? std::max<qint64>(0, *_circuitOpenUntil - _nowMillis()) : 0;
  return FalHttpException(QStringLiteral("Circuit breaker is open. Too many recent failures. Retry after ") +
                              QString::number(left / 1000) + QStringLiteral("s"),
                          std::nullopt, false);
}

void FalHttpClient::_throwIfClosed() const {
  if (_closed) throw StateError(QStringLiteral("FalHttpClient is closed"));
}

void FalHttpClient::close() {
  // A second close does nothing.
  if (_closed) return;
  _closed = true;
  // Closing ends an attempt, which removes it from the set: work on a copy.
  const auto inFlight = _inFlight;
  for (const auto &client : inFlight) client->close();
}

} // namespace orvel
