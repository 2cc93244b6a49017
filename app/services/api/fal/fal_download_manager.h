#pragma once
// Fetches a generated image or video from the media host into a file the
// caller chose. It takes one of the process-wide download slots, resumes
// from "<dest>.partial" when the size probe (a HEAD through its own
// FalHttpClient) allows, streams the rest into the partial file with
// progress, moves the finished file into place and validates it.
//
//   auto manager = FalDownloadManager::create(downloadSlots, factory, timers, FalDownloadManager::Config{});
//   QString path = co_await manager->downloadFile(dest, FalFileType::mp4, url,
//                                                 [](double f) { /* 0.0 .. 1.0 */ });
//
// Failures are FalDownloadException "Download failed: <inner text form>"
// carrying the media url; afterwards the destination file does not exist and
// the slot is free. A transfer that failed midway (network, stall, late
// head) leaves the partial file for a later resume; a file past the size
// cap and a file that failed validation leave neither.
#include "core/timers.h"
#include "services/api/fal/fal_file_transfer.h"
#include "services/api/fal/fal_file_type.h"
#include "services/api/fal/fal_file_validator.h"
#include "services/api/fal/fal_http_client.h"
#include "services/api/fal/fal_url_validation.h"
#include "services/api/fal/media_download_slots.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class FalDownloadManager : public std::enable_shared_from_this<FalDownloadManager> {
public:
  using ClientFactory = FalHttpClient::ClientFactory;
  using Progress = std::function<void(double)>;

  struct Config {
    QStringList mediaHosts = falDefaultMediaHosts();
    qint64 imageMaxBytes = FalFileValidator::kImageMaxBytes;
    qint64 videoMaxBytes = FalFileValidator::kVideoMaxBytes;
    FalFileTransfer::Limits limits{};
  };

  // downloadSlots: the process-wide limit; factory: the transport of the size probe
  // and of each transfer (a fresh client per transfer, closed at its end).
  static std::shared_ptr<FalDownloadManager> create(std::shared_ptr<MediaDownloadSlots> downloadSlots, ClientFactory factory,
                                                    Timers &timers, Config config);

  // The url must already have passed validateFalDownloadUrl; it and every
  // redirect hop are checked again here. mp4 is validated as a video,
  // every other type as an image. Returns destPath.
  QCoro::Task<QString> downloadFile(QString destPath, FalFileType expectedType, QString url, Progress onProgress = {});

  // Deletes path and path + ".partial" when they exist; errors ignored.
  static void cleanup(const QString &path);
  static QString partialPath(const QString &destPath) { return destPath + QStringLiteral(".partial"); }

  // Ends the size-probe client.
  void close();

private:
  FalDownloadManager(std::shared_ptr<MediaDownloadSlots> downloadSlots, ClientFactory factory, Timers &timers, Config config);

  QCoro::Task<QString> _download(QString destPath, FalFileType expectedType, QString url, Progress onProgress);
  // The size from a HEAD (following checked redirects); none when unknown.
  QCoro::Task<std::optional<qint64>> _getFileSize(QString url);
  QCoro::Task<QString> _validateAndReturn(QString destPath, FalFileType expectedType);

  std::shared_ptr<MediaDownloadSlots> _slots;
  ClientFactory _factory;
  Timers &_timers;
  Config _config;
  FalFileValidator _validator;
  std::shared_ptr<FalHttpClient> _httpClient;
};

} // namespace orvel
