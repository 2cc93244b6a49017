/*
 * Edits a stored image through the Kontext model and returns one reply message per edited image.
 * editImage checks the source address against the media hosts, then posts the job once with no
 * retry. It takes the image addresses straight from the answer, or polls the status address until
 * the job completes. Each address is then downloaded to a fresh numbered file in the edit folder.
 * cancelGeneration and the awaiting code share _isGenerationCancelled and _httpClient. A cancel
 * sets the flag and swaps in a new client, and the awaiting code reads the flag after a failure to
 * report a cancellation. Each coroutine holds shared_from_this so the service outlives its
 * suspensions.
 */
#include "services/api/fal/fal_flux_kontext_service.h"

#include "core/date_time.h"
#include "core/task_timeout.h"
#include "models/media_result_record.h"
#include "services/api/api_proxy_config.h"
#include "services/api/fal/fal_download_exception.h"
#include "services/api/fal/fal_error_message.h"
#include "services/api/fal/fal_url_validation.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// × 1.5 to the nearest whole second (halves away from zero), within 0..5 s.
std::chrono::milliseconds nextInterval(std::chrono::milliseconds interval) {
  // For example, 2,000 ms gives 3 s and then 3,000 ms. That gives 4.5 s, rounded to 5,000 ms. Then
  // 7.5 s rounds to 8 s and is clamped, so 5,000 ms from then on.
  const double seconds = std::round(static_cast<double>(interval.count()) / 1000.0 * 1.5);
  return std::chrono::milliseconds(static_cast<qint64>(std::clamp(seconds, 0.0, 5.0) * 1000));
}

// Lists an answer's keys, such as "[status, foo]", for the error raised when no job id is found.
QString keysOf(const Json &object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys << QString::fromStdString(it.key());
  return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// An absent key gives nullopt so the caller can try another key; a present non-string value throws
// instead.
std::optional<QString> textAt(const Json &object, const char *key, const QString &falDomain) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_string())
    throw Exception(QStringLiteral("Invalid value of \"%1\" from %2 Kontext").arg(QLatin1String(key), falDomain));
  return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::shared_ptr<FalFluxKontextService> FalFluxKontextService::create(Config config) {
  return std::shared_ptr<FalFluxKontextService>(new FalFluxKontextService(std::move(config)));
}

FalFluxKontextService::FalFluxKontextService(Config config)
    : _config(std::move(config)), _proxy(std::make_shared<const ApiProxyConfig>()), _timers(_config.timersOrCurrent()),
      _requestId(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  // The defaults are filled in before the download manager is built, because the manager is given
  // the download slots.
  if (_config.documentsDirectory.isEmpty()) _config.documentsDirectory = media_folders::defaultRoot();
  if (!_config.downloadSlots) _config.downloadSlots = MediaDownloadSlots::create();
  FalDownloadManager::Config downloads;
  downloads.mediaHosts = _config.mediaHosts;
  _downloadManager = FalDownloadManager::create(_config.downloadSlots, _config.clientFactory, _timers, downloads);
  _httpClient = FalHttpClient::create(_config.clientFactory, _timers);
}

void FalFluxKontextService::setProxyConfig(std::shared_ptr<const ApiProxyConfig> proxy) {
  // A null proxy is replaced with a default one, so _headers can always dereference _proxy.
  _proxy = proxy ? std::move(proxy) : std::make_shared<const ApiProxyConfig>();
}

HttpHeaders FalFluxKontextService::_headers() const {
  HttpHeaders headers;
  headers.add("Content-Type", "application/json");
  headers.add("X-Request-Id", _requestId.toUtf8());
  headers.add("X-Platform", "macos");
  const QString appCheck = _proxy->appCheckToken();
  // The app-check header is sent only when a token exists; Authorization is always sent.
  if (!appCheck.isEmpty()) headers.add("X-Firebase-AppCheck", appCheck.toUtf8());
  headers.add("Authorization", "Bearer " + _proxy->cachedToken().toUtf8());
  return headers;
}

QCoro::Task<QList<ChatMessage>> FalFluxKontextService::editImage(QString imageUrl, QString instruction, AIService aiService,
                                                                 std::optional<double> guidanceScale,
                                                                 std::optional<int> numImages) {
  // This holds the service alive until the coroutine finishes, even if every other owner lets go
  // during a suspension.
  auto self = shared_from_this();
  // Each edit starts uncancelled and gets its own X-Request-Id.
  _isGenerationCancelled = false;
  _requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);

  // The source address comes from a stored message: it goes to the media
  // service only when it is one of the media hosts' HTTPS addresses.
  validateFalDownloadUrl(imageUrl, _config.mediaHosts);

  Json body = Json::object();
  body["image_url"] = imageUrl.toStdString();
  body["prompt"] = instruction.toStdString();
  body["output_format"] = "jpeg";
  body["sync_mode"] = false;
  if (guidanceScale) body["guidance_scale"] = *guidanceScale;
  // A count of 1 or no count leaves num_images out of the body.
  if (numImages && *numImages > 1) body["num_images"] = *numImages;

  std::optional<HttpResponse> answered;
  try {
    // This local copy keeps the old client alive when cancelGeneration replaces _httpClient during
    // the post.
    const std::shared_ptr<FalHttpClient> client = _httpClient;
    answered.emplace(co_await client->postNoRetry(QUrl(_proxy->falSubmitUrl(QLatin1String(kModel))),
                                                  QByteArray::fromStdString(toJsonText(body)), _headers(), kSubmitTimeout));
  } catch (...) {
    // A failure after a cancel is swallowed, leaving answered empty, and the next line reports the
    // cancellation. Any other failure propagates unchanged.
    if (!_isGenerationCancelled) throw;
  }
  if (!answered) throw Exception(QString::fromLatin1(kCancelledText));
  const HttpResponse submitted = *answered;
  // Statuses 200 through 202 are accepted, so a queued job's 202 passes.
  if (submitted.statusCode < 200 || submitted.statusCode > 202) {
    throw Exception(QStringLiteral("Kontext API error (%1): %2")
                        .arg(submitted.statusCode)
                        .arg(falFailedAnswerText(submitted.body, submitted.statusCode)));
  }
  const std::optional<Json> answer = parseJson(std::string_view(submitted.body.constData(), submitted.body.size()));
  if (!answer) throw Exception(QStringLiteral("Invalid response from %1: not valid JSON").arg(falDomain()));
  if (!answer->is_object()) throw Exception(QStringLiteral("Invalid response format from %1 Kontext").arg(falDomain()));

  // Some answers already carry the images. Otherwise the job id is taken from "request_id" or else
  // "id", and polled.
  QStringList urls = extractAllImageUrls(*answer);
  if (urls.isEmpty()) {
    std::optional<QString> id = textAt(*answer, "request_id", falDomain());
    if (!id) id = textAt(*answer, "id", falDomain());
    if (!id) throw Exception(QStringLiteral("No request_id returned by %1 Kontext (keys: %2)").arg(falDomain(), keysOf(*answer)));
    urls = co_await _poll(*id);
  }
  // This also catches a completed poll that named no images.
  if (urls.isEmpty()) throw Exception(QStringLiteral("No edited image URL returned by %1 Kontext").arg(falDomain()));

  QList<ChatMessage> messages;
  // The downloads run one after another in the service's order, and a failed download ends the
  // edit with no messages.
  for (const QString &url : urls) {
    const QString path = co_await _downloadEdited(url);
    MediaResultRecord record;
    record.type = QStringLiteral("kontext-edit");
    record.url = url;
    record.path = path;
    record.originalUrl = imageUrl;
    record.instruction = instruction;
    // The instruction fills both the instruction and prompt fields of the record.
    record.prompt = instruction;
    messages.append(record.toReplyMessage(aiService));
  }
  co_return messages;
}

// Searches in this order: "images" entries with a string "url", then a top-level "url", then the
// same search inside "output". Entries that are not objects or lack a string url are skipped; an
// "images" array that yields nothing falls through to "url". For example,
// {"output":{"images":[{"url":"a"}]}} gives ["a"] at depth 1.
QStringList FalFluxKontextService::extractAllImageUrls(const Json &object, int depth) {
  if (!object.is_object()) return {};
  if (const auto images = object.find("images"); images != object.end() && images->is_array() && !images->empty()) {
    QStringList found;
    for (const Json &image : *images) {
      if (!image.is_object()) continue;
      const auto url = image.find("url");
      if (url != image.end() && url->is_string()) found << QString::fromStdString(url->get<std::string>());
    }
    if (!found.isEmpty()) return found;
  }
  if (const auto url = object.find("url"); url != object.end() && url->is_string())
    return {QString::fromStdString(url->get<std::string>())};
  if (depth < 3) {
    if (const auto output = object.find("output"); output != object.end() && output->is_object())
      return extractAllImageUrls(*output, depth + 1);
  }
  return {};
}

QCoro::Task<QStringList> FalFluxKontextService::_poll(QString requestId) {
  auto self = shared_from_this();
  // The deadline uses the monotonic clock. The loop stops at whichever comes first, kMaxPolls
  // rounds or the deadline, and both end in the timeout error.
  const qint64 deadline = _timers.clock().monotonicMillis() + kPollDeadline.count();
  const QUrl statusUrl(_proxy->falStatusUrl(QLatin1String(kModel), requestId));
  std::chrono::milliseconds interval(2'000);
  for (int round = 0; round < kMaxPolls; ++round) {
    if (_timers.clock().monotonicMillis() >= deadline) break;
    if (_isGenerationCancelled) throw Exception(QString::fromLatin1(kCancelledText));
    try {
      const std::shared_ptr<FalHttpClient> client = _httpClient;
      // getWithRetry retries 429 and 5xx answers itself before any error reaches this loop.
      const HttpResponse response = co_await client->getWithRetry(statusUrl, _headers());
      // Any other status besides 404 goes on to the sleep and polls again.
      if (response.statusCode == 200) {
        const std::optional<Json> status = parseJson(std::string_view(response.body.constData(), response.body.size()));
        if (!status) throw Exception(QStringLiteral("Invalid Kontext status response: not valid JSON"));
        if (!status->is_object()) throw Exception(QStringLiteral("Invalid Kontext status response"));
        std::optional<QString> word;
        // A missing or non-string status leaves word empty, which counts as still running.
        if (const auto it = status->find("status"); it != status->end() && it->is_string())
          word = QString::fromStdString(it->get<std::string>()).toLower();
        if (word == QStringLiteral("completed") || word == QStringLiteral("succeeded")) {
          QStringList urls = extractAllImageUrls(*status);
          // A completed job without addresses returns an empty list; editImage then throws.
          co_return urls;
        }
        if (word == QStringLiteral("failed") || word == QStringLiteral("error"))
          throw Exception(QStringLiteral("Kontext edit failed: ") + extractFalErrorMessage(*status, 500));
      } else if (response.statusCode == 404) {
        throw Exception(QStringLiteral("Kontext request not found"));
      }
    } catch (const std::exception &) {
      const QString text = errorText(std::current_exception());
      // The match is case-sensitive. It catches the not-found, failed-edit and cancel errors
      // raised here and in editImage. Other errors, such as unparsable status JSON or exhausted
      // retries, fall through to another round.
      for (const char *fatal : {"not found", "edit failed", "cancelled", "invalid request"})
        if (text.contains(QLatin1String(fatal))) throw;
      // The cancel closed the client under the request.
      if (_isGenerationCancelled) throw Exception(QString::fromLatin1(kCancelledText));
    }
    co_await sleepFor(_timers, interval);
    interval = nextInterval(interval);
  }
  throw Exception(QStringLiteral("Kontext edit timed out after ~2 minutes"));
}

QCoro::Task<QString> FalFluxKontextService::_downloadEdited(QString url) {
  auto self = shared_from_this();
  // Each address the service names must also be on the media hosts before it is fetched.
  validateFalDownloadUrl(url, _config.mediaHosts);
  const QString folder = _config.documentsDirectory + QLatin1Char('/') + QLatin1String(kFolder);
  if (!QDir(folder).exists()) QDir().mkpath(folder);
  // Several images of one edit may finish within a millisecond: never
  // write over an earlier one.
  qint64 millis = _timers.clock().wallMicros() / 1000;
  QString file;
  do {
    // The name comes from the wall clock in milliseconds. If kontext_N.jpg or its partial download
    // exists, kontext_N+1.jpg is tried, and so on.
    file = folder + QStringLiteral("/kontext_") + QString::number(millis++) + QStringLiteral(".jpg");
  } while (QFileInfo::exists(file) || QFileInfo::exists(FalDownloadManager::partialPath(file)));
  // The absolute file path must start with the folder's absolute path plus a slash.
  if (!QFileInfo(file).absoluteFilePath().startsWith(QFileInfo(folder).absoluteFilePath() + QLatin1Char('/')))
    throw Exception(QStringLiteral("Security: invalid file path detected"));
  QString path;
  try {
    path = co_await _downloadManager->downloadFile(file, FalFileType::jpg, url);
  } catch (const FalDownloadException &e) {
    throw Exception(QStringLiteral("Kontext image download failed: ") + e.falMessage());
  }
  const qint64 size = QFileInfo(path).size();
  // A file under 5,120 bytes is deleted and the edit fails.
  if (size < kMinImageBytes) {
    QFile::remove(path);
    throw Exception(QStringLiteral("Downloaded image too small (%1B) — likely corrupt").arg(size));
  }
  co_return path;
}

void FalFluxKontextService::cancelGeneration() {
  // The flag is set before the close, so the aborted request's failure already sees it.
  _isGenerationCancelled = true;
  // A closed client, such as after dispose, is left as it is and not replaced.
  if (_httpClient->isClosed()) return;
  _httpClient->close();
  // The fresh client lets later requests run; the awaiting coroutines keep their own copy of the
  // old one.
  _httpClient = FalHttpClient::create(_config.clientFactory, _timers);
}

void FalFluxKontextService::dispose() {
  _downloadManager->close();
  _httpClient->close();
}

} // namespace orvel
