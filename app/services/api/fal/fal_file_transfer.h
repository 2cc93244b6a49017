#pragma once
// One media body streamed straight into a file as its bytes arrive, never
// held whole in memory. It sends "Accept-Encoding: identity" (so byte
// counts and ranges hold), follows at most five redirects itself and checks
// every hop with validateFalDownloadUrl, waits at most headTimeout for each
// head ("Connection timeout"), fails after inactivityTimeout without a byte,
// and stops as soon as the file would pass maxBytes. Every limit cancels
// the request, which aborts it on the wire at once.
//
// Resumption: with offset > 0 and a known expected size it asks for
// "Range: bytes=<offset>-"; a 206 appends, a 200 rewrites from the start.
#include "core/timers.h"
#include "platform/http/http_client.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class FalFileTransfer {
public:
  using ClientFactory = std::function<std::shared_ptr<HttpClient>(const HttpClient::Options &)>;

  struct Limits {
    std::chrono::milliseconds headTimeout{60'000};
    std::chrono::milliseconds inactivityTimeout{60'000};
    int maxRedirects = 5;
  };

  struct Job {
    QUrl url;
    QString partialPath;
    qint64 offset = 0;                  // bytes already in the partial file
    std::optional<qint64> expectedSize; // from the size probe
    qint64 maxBytes = 0;                // the largest acceptable file
    std::function<void(double)> onProgress;
  };

  // What the transport may hold unread once this thread falls behind:
  // memory stays flat however large the file.
  static constexpr qint64 kReadBufferBytes = 4 << 20;

  FalFileTransfer(ClientFactory factory, Timers &timers, QStringList mediaHosts, Limits limits);

  // The size of the partial file at the end. Failures: TimeoutException for
  // a late head or a stalled body (the partial file keeps what came),
  // FalDownloadException "Server returned <status>", "Too many redirects"
  // or a size past maxBytes (the partial file removed), the security
  // Exception of a refused hop, HttpClientException from the transport.
  QCoro::Task<qint64> run(Job job);

private:
  ClientFactory _factory;
  Timers &_timers;
  QStringList _mediaHosts;
  Limits _limits;
};

} // namespace orvel
