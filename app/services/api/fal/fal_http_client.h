#pragma once
// The HTTP client of every fal request: status polls and size probes are
// retried with jittered exponential back-off, submissions go out exactly
// once, and a circuit breaker refuses every request of this client for a
// minute after five consecutive failures. The breaker belongs to this
// instance; owners never share one.
//
// Each attempt runs on a client of its own from the factory, so that a
// time-out aborts that attempt on the wire (by closing its client) without
// touching other requests in flight. close() aborts all of them.
//
//   auto fal = FalHttpClient::create(factory, timers);
//   HttpResponse submitted = co_await fal->postNoRetry(url, body, headers, 300s);
//   HttpResponse status = co_await fal->getWithRetry(statusUrl, headers);
#include "core/timers.h"
#include "platform/http/http_client.h"
#include "services/api/fal/fal_http_exception.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace orvel {

class FalHttpClient : public std::enable_shared_from_this<FalHttpClient> {
public:
  using ClientFactory = std::function<std::shared_ptr<HttpClient>(const HttpClient::Options &)>;
  // A uniformly random whole number in [0, bound).
  using Jitter = std::function<qint64(qint64 bound)>;

  static constexpr int kMaxRetries = 3;
  static constexpr std::chrono::milliseconds kBaseDelay{2'000};
  static constexpr std::chrono::milliseconds kMaxDelay{30'000};
  static constexpr std::chrono::milliseconds kAttemptTimeout{10'000};
  static constexpr int kFailuresToOpen = 5;
  static constexpr std::chrono::milliseconds kOpenPeriod{60'000};
  // The transport limits of each attempt's client.
  static constexpr HttpClient::Options kClientOptions{std::chrono::milliseconds(30'000), std::chrono::milliseconds(60'000), 0};

  // factory makes the transport of each attempt; timers drive the
  // time-outs, the back-off and the breaker's clock; jitter defaults to
  // the system's generator.
  static std::shared_ptr<FalHttpClient> create(ClientFactory factory, Timers &timers, Jitter jitter = {});

  // A GET through the retry loop (status polls). Statuses other than 429
  // and 5xx come back as they are; the caller judges them.
  QCoro::Task<HttpResponse> getWithRetry(QUrl uri, HttpHeaders headers);
  // A HEAD without extra headers through the retry loop (size probes).
  QCoro::Task<HttpResponse> headWithRetry(QUrl uri);
  // One POST, never repeated (a paid submission), bounded by timeout.
  // Every status comes back; 5xx counts as a failure of the breaker.
  QCoro::Task<HttpResponse> postNoRetry(QUrl uri, QByteArray body, HttpHeaders headers, std::chrono::milliseconds timeout);

  // Closes an open breaker whose minute has passed (and resets the count).
  bool isCircuitOpen();
  int consecutiveFailures() const { return _consecutiveFailures; }

  // Aborts every request in flight; later requests fail with a StateError.
  void close();
  bool isClosed() const { return _closed; }

private:
  FalHttpClient(ClientFactory factory, Timers &timers, Jitter jitter);

  QCoro::Task<HttpResponse> _requestWithRetry(HttpRequest request);
  // One request on a client of its own, aborted when limit passes.
  QCoro::Task<HttpResponse> _attempt(HttpRequest request, std::chrono::milliseconds limit);
  std::chrono::milliseconds _backoff(int attempt, std::optional<int> status);
  void _recordSuccess();
  void _recordFailure();
  FalHttpException _openCircuitError() const;
  void _throwIfClosed() const;
  qint64 _nowMillis() const { return _timers.clock().monotonicMillis(); }

  ClientFactory _factory;
  Timers &_timers;
  Jitter _jitter;
  int _consecutiveFailures = 0;
  std::optional<qint64> _circuitOpenUntil; // monotonic milliseconds
  std::set<std::shared_ptr<HttpClient>> _inFlight;
  bool _closed = false;
};

} // namespace orvel
