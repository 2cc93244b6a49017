/*
 * Streams one media GET into a partial file under its own limits. Each run gets a fresh client and
 * one CancelSource that every timeout and size check cancels. A try block captures any failure, so
 * on every path the file is closed, the request cancelled and the client closed before the error
 * is rethrown. The returned offset is the partial file's size, including any bytes kept from a
 * resumed start.
 */
#include "services/api/fal/fal_file_transfer.h"

#include "core/stream_reader.h"
#include "core/task_timeout.h"
#include "services/api/fal/fal_download_exception.h"
#include "services/api/fal/fal_url_validation.h"
#include "services/api/fal/fal_validation_result.h"

#include <QFile>

#include <algorithm>

namespace orvel {

namespace {

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::optional<qint64> parsedLength(const HttpHeaders &headers) {
  const auto value = headers.get("content-length");
  if (!value) return std::nullopt;
  bool ok = false;
  const qint64 n = value->trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

} // namespace

FalFileTransfer::FalFileTransfer(ClientFactory factory, Timers &timers, QStringList mediaHosts, Limits limits)
    : _factory(std::move(factory)), _timers(timers), _mediaHosts(std::move(mediaHosts)), _limits(limits) {}

QCoro::Task<qint64> FalFileTransfer::run(Job job) {
  // The transfer's limits are ours (on the given Timers), not the client's.
  HttpClient::Options options;
  options.connectTimeout = _limits.headTimeout;
  options.idleTimeout = std::chrono::milliseconds(0);
  options.readBufferSize = kReadBufferBytes;
  std::shared_ptr<HttpClient> client = _factory(options);
  // Every limit cancels this, which aborts the request on the wire.
  CancelSource transfer;
  const QString headTimeoutText = QStringLiteral("Connection timeout");
  // Whole seconds by integer division: 60000 ms reads "60 seconds", and 1500 ms reads "1 seconds".
  const QString stallText = QStringLiteral("No data received for ") + QString::number(_limits.inactivityTimeout.count() / 1000) +
                            QStringLiteral(" seconds");
  QFile file(job.partialPath);
  std::exception_ptr failure;
  bool removePartial = false;
  qint64 offset = job.offset;
  try {
    HttpRequest request;
    request.method = "GET";
    request.url = job.url;
    request.headers.add("Accept-Encoding", "identity");
    // A Range is sent only with an expected size. A 206 therefore implies a probed total, and
    // progress never relies on a partial Content-Length.
    if (offset > 0 && job.expectedSize) request.headers.add("Range", "bytes=" + QByteArray::number(offset) + "-");

    std::optional<StreamedHttpResponse> head;
    for (int hop = 0;; ++hop) {
      // Every hop, the first included, is checked against the media hosts before its request is
      // sent.
      validateFalDownloadUrl(request.url.toString(), _mediaHosts);
      head.emplace(co_await withTimeout(_timers, client->sendStreamed(request, transfer.token()), _limits.headTimeout,
                                        headTimeoutText, transfer));
      if (!isRedirect(head->statusCode)) break;
      const auto location = head->headers.get("location");
      { StreamReader<QByteArray> drop(head->body); } // leaving the body aborts it
      // A redirect without Location leaves the 3xx status, which then fails as "Server returned
      // 302" or similar.
      if (!location) break;
      // With maxRedirects 5, the sixth redirect throws.
      if (hop + 1 > _limits.maxRedirects) throw FalDownloadException(QStringLiteral("Too many redirects"), job.url.toString());
      request.url = request.url.resolved(QUrl(QString::fromUtf8(*location), QUrl::TolerantMode));
      head.reset();
    }

    if (head->statusCode != 200 && head->statusCode != 206)
      throw FalDownloadException(QStringLiteral("Server returned ") + QString::number(head->statusCode), job.url.toString());

    const std::optional<qint64> total = job.expectedSize ? job.expectedSize : parsedLength(head->headers);
    // A 200 answer to a Range request means the range was ignored, so writing restarts at 0 and
    // the file is truncated.
    const bool append = head->statusCode == 206 && offset > 0;
    if (!append) offset = 0;
    const auto tooLarge = [&](qint64 size) {
      return FalDownloadException(QStringLiteral("File exceeds the maximum size of ") + falFormatBytes(job.maxBytes) +
                                      QStringLiteral(" (") + falFormatBytes(size) + QStringLiteral(" or more)"),
                                  job.url.toString());
    };
    const std::optional<qint64> declared = parsedLength(head->headers);
    // The check happens before any write. With maxBytes 100, offset 40 and Content-Length 70, the
    // total of 110 fails at once. A maxBytes of 0 turns the cap off.
    if (job.maxBytes > 0 && declared && offset + *declared > job.maxBytes) {
      removePartial = true;
      throw tooLarge(offset + *declared);
    }

    // Unbuffered writes go straight to the file, so a stall or failure leaves on disk what has
    // arrived.
    if (!file.open(QIODevice::Unbuffered |
                   (append ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate))))
      throw Exception(QStringLiteral("Could not open the partial file: ") + file.errorString());

    StreamReader<QByteArray> reader(head->body);
    while (true) {
      const std::optional<QByteArray> piece =
          co_await withTimeout(_timers, reader.next(), _limits.inactivityTimeout, stallText, transfer);
      if (!piece) break;
      // Each chunk is checked before it is written, so the file never grows past maxBytes even
      // when Content-Length was absent or wrong.
      if (job.maxBytes > 0 && offset + piece->size() > job.maxBytes) {
        reader.cancel();
        removePartial = true;
        throw tooLarge(offset + piece->size());
      }
      if (file.write(*piece) != piece->size())
        throw Exception(QStringLiteral("Could not write the partial file: ") + file.errorString());
      offset += piece->size();
      // For example, 250 of 1000 bytes reports 0.25. The clamp keeps a body longer than the total
      // at 1.0.
      if (job.onProgress && total && *total >= 1)
        job.onProgress(std::clamp(static_cast<double>(offset) / static_cast<double>(*total), 0.0, 1.0));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (file.isOpen()) {
    file.flush();
    file.close();
  }
  // Cancelling also on success ends any timer or request still tied to the token.
  transfer.cancel();
  client->close();
  if (failure) {
    // Only size-cap failures delete the partial; timeouts, stalls and transport errors keep it for
    // a later resume.
    if (removePartial) QFile::remove(job.partialPath);
    std::rethrow_exception(failure);
  }
  co_return offset;
}

} // namespace orvel
