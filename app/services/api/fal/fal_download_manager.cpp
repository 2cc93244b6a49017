/*
 * Downloads a media file in three stages. downloadFile holds a shared download slot around
 * _download. _download probes the size with a HEAD, resumes or restarts the partial file through a
 * FalFileTransfer, and renames it into place. _validateAndReturn then checks the content. Each
 * coroutine keeps a shared_ptr to the manager so it outlives every suspension, which is why
 * instances come only from create. Any failure is wrapped once, at the top, after the slot is
 * released and the destination removed.
 */
#include "services/api/fal/fal_download_manager.h"

#include "services/api/fal/fal_download_exception.h"
#include "services/api/fal/fal_url_validation.h"

#include <QFile>
#include <QFileInfo>

namespace orvel {

namespace {

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

qint64 fileSize(const QString &path) {
  const QFileInfo info(path);
  // A missing partial file counts as 0 bytes, so a fresh download starts at offset 0.
  return info.exists() ? info.size() : 0;
}

} // namespace

std::shared_ptr<FalDownloadManager> FalDownloadManager::create(std::shared_ptr<MediaDownloadSlots> downloadSlots,
                                                               ClientFactory factory, Timers &timers, Config config) {
  // Plain new is used because the constructor is private and make_shared cannot reach it.
  return std::shared_ptr<FalDownloadManager>(
      new FalDownloadManager(std::move(downloadSlots), std::move(factory), timers, std::move(config)));
}

FalDownloadManager::FalDownloadManager(std::shared_ptr<MediaDownloadSlots> downloadSlots, ClientFactory factory, Timers &timers,
                                       Config config)
    : _slots(std::move(downloadSlots)), _factory(std::move(factory)), _timers(timers), _config(std::move(config)),
      _httpClient(FalHttpClient::create(_factory, timers)) {}

QCoro::Task<QString> FalDownloadManager::downloadFile(QString destPath, FalFileType expectedType, QString url,
                                                      Progress onProgress) {
  // Holding self keeps the manager alive while the coroutine waits for a slot.
  auto self = shared_from_this();
  auto downloadSlots = _slots;
  co_await downloadSlots->acquire();
  std::exception_ptr failure;
  QString result;
  // Catching into failure lets the slot be released on both paths before the error is rewrapped
  // with the url.
  try {
    result = co_await _download(destPath, expectedType, url, std::move(onProgress));
  } catch (...) {
    failure = std::current_exception();
  }
  downloadSlots->release();
  if (failure) {
    // Only the destination is removed here; the partial file stays so a later call can resume from
    // it.
    QFile::remove(destPath);
    throw FalDownloadException(QStringLiteral("Download failed: ") + errorText(failure), url);
  }
  co_return result;
}

QCoro::Task<QString> FalDownloadManager::_download(QString destPath, FalFileType expectedType, QString url, Progress onProgress) {
  auto self = shared_from_this();
  validateFalDownloadUrl(url, _config.mediaHosts);
  const QString partial = partialPath(destPath);
  qint64 offset = fileSize(partial);
  const std::optional<qint64> expected = co_await _getFileSize(url);
  // Without a known positive size a resume cannot be trusted, so the partial file is discarded and
  // the file is fetched from byte 0.
  if (!expected || *expected < 1) {
    QFile::remove(partial);
    offset = 0;
  }
  const qint64 maxBytes = expectedType == FalFileType::mp4 ? _config.videoMaxBytes : _config.imageMaxBytes;
  // The transfer is skipped when the partial already reaches the probed size. For example,
  // expected 1000 with 1000 bytes on disk goes straight to rename and validation.
  if (!(expected && *expected >= 1 && offset >= *expected)) {
    FalFileTransfer transfer(_factory, _timers, _config.mediaHosts, _config.limits);
    FalFileTransfer::Job job;
    job.url = QUrl(url, QUrl::TolerantMode);
    job.partialPath = partial;
    job.offset = offset;
    // The size is passed only when positive, and only then does the transfer send a Range header.
    job.expectedSize = (expected && *expected >= 1) ? expected : std::nullopt;
    job.maxBytes = maxBytes;
    job.onProgress = std::move(onProgress);
    co_await transfer.run(std::move(job));
  }
  // The old destination is removed first because QFile::rename fails when the target exists.
  QFile::remove(destPath);
  if (!QFile::rename(partial, destPath))
    throw Exception(QStringLiteral("Could not move the downloaded file into place: ") + destPath);
  co_return co_await _validateAndReturn(destPath, expectedType);
}

QCoro::Task<std::optional<qint64>> FalDownloadManager::_getFileSize(QString url) {
  auto self = shared_from_this();
  QUrl current(url, QUrl::TolerantMode);
  std::optional<HttpResponse> response;
  // Redirects are followed by hand. With maxRedirects 5, a sixth Location gives up with an unknown
  // size.
  for (int hop = 0;; ++hop) {
    try {
      response.emplace(co_await _httpClient->headWithRetry(current));
    } catch (...) {
      // Whatever went wrong, the size is unknown: the file is fetched whole.
      co_return std::nullopt;
    }
    if (!isRedirect(response->statusCode)) break;
    const auto location = response->headers.get("location");
    // A redirect without Location, or one hop too many, makes the size unknown rather than failing
    // the download.
    if (!location || hop + 1 > _config.limits.maxRedirects) co_return std::nullopt;
    current = current.resolved(QUrl(QString::fromUtf8(*location), QUrl::TolerantMode));
    // A hop off the media hosts refuses the download, not just the probe.
    validateFalDownloadUrl(current.toString(), _config.mediaHosts);
  }
  // Only a 200 yields a size; a 206, 404 or other status means the size is unknown.
  if (response->statusCode != 200) co_return std::nullopt;
  const auto value = response->headers.get("content-length");
  if (!value) co_return std::nullopt;
  bool ok = false;
  const qint64 size = value->trimmed().toLongLong(&ok);
  // A Content-Length that does not parse as a number also counts as unknown.
  if (!ok) co_return std::nullopt;
  co_return size;
}

QCoro::Task<QString> FalDownloadManager::_validateAndReturn(QString destPath, FalFileType expectedType) {
  auto self = shared_from_this();
  std::optional<FalValidationResult> checked;
  if (expectedType == FalFileType::mp4) checked.emplace(co_await _validator.validateVideo(destPath));
  else checked.emplace(co_await _validator.validateImage(destPath));
  const FalValidationResult result = *checked;
  if (!result.isValid()) {
    // Both the file and any partial are deleted, so a bad file is never resumed.
    cleanup(destPath);
    // The file name only: the folders above it carry the user's name, and
    // this text reaches the user's reply and crash reports.
    const QString name = QFileInfo(destPath).fileName();
    throw FalDownloadException(
        QStringLiteral("Downloaded file is invalid: ") + result.error().value_or(QString()).replace(destPath, name), name);
  }
  co_return destPath;
}

void FalDownloadManager::cleanup(const QString &path) {
  QFile::remove(path);
  QFile::remove(partialPath(path));
}

void FalDownloadManager::close() { _httpClient->close(); }

} // namespace orvel
