/*
 * Runs one video generation for any descriptor. sendRequest builds the request from settings and
 * conversation images, then _generate submits it, takes the video URL from the answer or polls the
 * status URL, downloads the file and turns a media record into the reply; failures inside the
 * guarded part go through remapError. streamRequest shows the descriptor's paced lines and then
 * calls sendRequest through a weak pointer, while downloadAgain repeats only the download and the
 * reply.
 */
#include "services/api/fal/fal_video_service.h"

#include "core/date_time.h"
#include "core/errors.h"
#include "models/claude_model_selection.h"
#include "models/provider_model_catalogue.h"
#include "services/api/api_proxy_config.h"
#include "services/api/fal/fal_http_exception.h"
#include "services/api/fal/fal_image_attachment.h"

#include <QRegularExpression>

namespace orvel {

namespace {

// None when object is not an object, the key is missing or its value is not a string.
std::optional<QString> textAt(const Json &object, const char *key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// The "url" text inside the object at key: {"video":{"url":"u"}} gives "u"; a string at key gives
// none.
std::optional<QString> urlOfObjectAt(const Json &object, const char *key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return std::nullopt;
  return textAt(*it, "url");
}

} // namespace

FalVideoService::FalVideoService(std::shared_ptr<AIService> service, FalMediaServiceContext context,
                                 FalVideoDescriptor descriptor)
    : FalMediaServiceBase(std::move(service), std::move(context)), _descriptor(std::move(descriptor)) {}

QString FalVideoService::storedModel() const {
  return service().getEffectiveModel(claudeModelService().get(), remoteModelConfigService().get());
}

// Follows the descriptor's model hook, so the URL changes with the current settings.
QString FalVideoService::baseUrl() const { return proxyConfig()->falSubmitUrl(_descriptor.model(*this)); }

FalVideoRequest FalVideoService::requestFor(const QString &prompt, const QList<ChatMessage> &history) const {
  FalVideoRequest request;
  request.prompt = prompt;
  _descriptor.settings(service(), request);
  request.model = _descriptor.model(*this);
  // The end image is only looked for when a start image exists and the descriptor wants both.
  if (_descriptor.images != FalVideoDescriptor::Images::none) {
    request.startImage = falFindImageAttachment(history, 1);
    if (request.startImage && _descriptor.images == FalVideoDescriptor::Images::startAndEnd) {
      request.endImage = falFindImageAttachment(history, 2);
    }
  }
  return request;
}

// Tried in order, first hit wins: video.url, output.video.url, output.video as text, then a
// top-level url.
QString FalVideoService::videoUrlOf(const Json &status) {
  if (auto url = urlOfObjectAt(status, "video")) return *url;
  if (status.contains("output") && status["output"].is_object()) {
    const Json &output = status["output"];
    if (auto url = urlOfObjectAt(output, "video")) return *url;
    if (auto url = textAt(output, "video")) return *url;
  }
  if (auto url = textAt(status, "url")) return *url;
  fail(QStringLiteral("No video URL found in completed response"));
}

QCoro::Task<ChatMessage> FalVideoService::sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) {
  // Keeps the service alive across every suspension of this coroutine.
  auto self = shared_from_this();
  _beginGeneration(cancel);
  FalVideoRequest request = requestFor(message, history);
  // Thrown before the guarded block, so this message reaches the user unchanged.
  if (_descriptor.imageRequired && !request.startImage) {
    fail(QStringLiteral("No image found. Please attach an image to use as the start frame, then type your prompt and send."));
  }
  // Built here, data URI failures escape remapError; otherwise _generate builds them inside the
  // guard.
  if (_descriptor.imagesBeforeGuard) {
    if (request.startImage) request.startImageUri = falBuildDataUri(*request.startImage);
    if (request.endImage) request.endImageUri = falBuildDataUri(*request.endImage);
  }
  // Any exception from submit, polling or download is captured and rethrown after remapping, so
  // every failure of the guarded part gets the same mapping.
  std::exception_ptr error;
  std::optional<ChatMessage> reply;
  try {
    reply = co_await _generate(std::move(request));
  } catch (...) {
    error = std::current_exception();
  }
  if (error) std::rethrow_exception(remapError(error));
  co_return std::move(*reply);
}

QCoro::Task<ChatMessage> FalVideoService::_generate(FalVideoRequest request) {
  auto self = shared_from_this();
  if (!_descriptor.imagesBeforeGuard) {
    if (request.startImage) request.startImageUri = falBuildDataUri(*request.startImage);
    if (request.endImage) request.endImageUri = falBuildDataUri(*request.endImage);
  }
  const bool withImage = request.isImageToVideo();
  // The image model is used for both the submit and status URLs, while request.model stays the
  // text model written to the record.
  const QString jobModel = withImage ? _descriptor.imageModel(request.model) : request.model;
  const HttpResponse submitted = co_await _submit(proxyConfig()->falSubmitUrl(jobModel), _descriptor.body(request),
                                                  withImage ? _descriptor.imageSubmitTimeout : _descriptor.textSubmitTimeout);
  const Json answer = _submitAnswer(submitted, _descriptor.displayName);

  QString videoUrl;
  // An answer that already carries video.url skips polling entirely.
  if (auto immediate = urlOfObjectAt(answer, "video")) {
    videoUrl = *immediate;
  } else {
    const std::optional<QString> id = _requestIdOf(answer);
    if (!id) fail(QStringLiteral("No request ID or video URL returned from %1").arg(falDomain()));
    PollRules rules;
    rules.modelName = _descriptor.displayName;
    rules.resultUrl = &FalVideoService::videoUrlOf;
    rules.growOnUnknownStatus = _descriptor.growOnUnknownStatus;
    videoUrl = co_await _pollFalAiStatus(proxyConfig()->falStatusUrl(jobModel, *id), std::move(rules));
  }

  // Progress goes to onDownloadProgress, which a wrapper may set before the call.
  const QString path = co_await _downloadVideoFromUrl(videoUrl, onDownloadProgress);

  co_return _replyFor(request, path, videoUrl);
}

QCoro::Task<ChatMessage> FalVideoService::downloadAgain(QString url, QString prompt, QList<ChatMessage> history) {
  auto self = shared_from_this();
  const FalVideoRequest request = requestFor(prompt, history);
  const QString path = co_await _downloadVideoFromUrl(url, onDownloadProgress);
  co_return _replyFor(request, path, url);
}

// startFrame and firstFrame both get the start image's file name (empty without one); the
// descriptor's record hook runs last and may overwrite any shared field.
ChatMessage FalVideoService::_replyFor(const FalVideoRequest &request, const QString &path, const QString &url) const {
  MediaResultRecord record;
  record.type = _descriptor.recordType;
  record.path = path;
  record.url = url;
  record.prompt = request.prompt;
  record.model = request.model;
  record.resolution = request.resolution;
  record.aspectRatio = request.aspectRatio;
  record.duration = request.duration;
  record.hasAudio = request.audio;
  record.hasEndFrame = request.endImage.has_value();
  record.startFrame = request.startImage ? request.startImage->fileName : QString();
  if (request.endImage) record.endFrame = request.endImage->fileName;
  record.hasFirstFrame = request.startImage.has_value();
  if (request.startImage) record.firstFrame = request.startImage->fileName;
  if (_descriptor.record) _descriptor.record(request, record);
  return record.toReplyMessage(service());
}

QCoro::Task<QString> FalVideoService::_downloadVideoFromUrl(QString url, std::function<void(double)> onProgress) {
  auto self = shared_from_this();
  // The extension and the expected type are always .mp4 for every model; failures carry the "Video
  // download failed: " prefix.
  QString path = co_await _downloadInto(_descriptor.folder, _descriptor.filePrefix, QStringLiteral(".mp4"), FalFileType::mp4, url,
                                        std::move(onProgress), QStringLiteral("Video download failed: "));
  co_return path;
}

std::exception_ptr FalVideoService::remapError(std::exception_ptr error) const {
  const QString text = errorText(error);
  // Checked first and case-sensitively: "Request timeout (429)" gives the timeout message, not the
  // rate limit one, while "Timeout" alone does not match.
  if (text.contains(QLatin1String("timeout"))) {
    const QString timeout = _descriptor.timeoutText.isEmpty()
                                ? QStringLiteral("Video generation timeout - %1 may be experiencing high load").arg(falDomain())
                                : _descriptor.timeoutText;
    return std::make_exception_ptr(Exception(timeout));
  }
  const std::optional<int> status = httpStatusOf(error);
  if (status == 401 || status == 403) {
    return std::make_exception_ptr(Exception(QStringLiteral("Authentication error — please sign out and sign in again")));
  }
  if (status == 429)
    return std::make_exception_ptr(Exception(QStringLiteral("Rate limit exceeded - please wait before generating more videos")));
  if (status == 400) return std::make_exception_ptr(Exception(_descriptor.badRequestText));
  // Any other status, or none, passes through unchanged.
  return error;
}

FalVideoStreamPlan FalVideoService::standardPlan(const QString &first, const QString &model, const QString &settings,
                                                 const QString &timeLine, const QString &prompt) {
  using namespace std::chrono_literals;
  FalVideoStreamPlan plan;
  plan.lines = {{0ms, first},
                {500ms, QStringLiteral("\n\nModel: ") + model},
                {300ms, settings},
                {300ms, timeLine},
                {500ms, QStringLiteral("\n\nPrompt: \"") + prompt + QLatin1Char('"')}};
  // The send starts 500 ms after the last line.
  plan.sendDelay = 500ms;
  return plan;
}

void FalVideoService::storedSettings(const AIService &service, FalVideoRequest &request) {
  request.duration = service.getEffectiveVideoDuration();
  // The digits always match duration here; a descriptor hook that changes duration must rewrite
  // them.
  request.durationText = QString::number(request.duration);
  request.resolution = service.videoResolution().value_or(QStringLiteral("720p"));
  request.aspectRatio = service.videoAspectRatio().value_or(QStringLiteral("16:9"));
  request.audio = service.videoAudio().value_or(true);
}

// Only the first "/text-to-video" is replaced: "wan/v2.6/text-to-video" gives
// "wan/v2.6/image-to-video".
QString FalVideoService::imageModelOf(const QString &model, const QString &name) {
  const QString segment = QStringLiteral("/text-to-video");
  const qsizetype at = model.indexOf(segment);
  if (at < 0) {
    throw StateError(QStringLiteral("%1 model \"%2\" has no /text-to-video segment; I2V URL rewrite failed.").arg(name, model));
  }
  QString rewritten = model;
  rewritten.replace(at, segment.size(), QStringLiteral("/image-to-video"));
  return rewritten;
}

Stream<QString> FalVideoService::streamRequest(QString message, QList<ChatMessage> history) {
  // Settings and images are read now for the lines; the later send reads them again in
  // sendRequest.
  const FalVideoRequest request = requestFor(message, history);
  const FalVideoStreamPlan plan = _descriptor.stream(request, falDomain());
  std::function<QCoro::Task<ChatMessage>(CancelToken)> send;
  if (plan.send) {
    // The weak pointer keeps the stream from holding the service alive; once it is gone, the send
    // fails with StateError.
    std::weak_ptr<ApiServiceBase> weak = weak_from_this();
    send = [weak, message, history](CancelToken cancel) -> QCoro::Task<ChatMessage> {
      auto self = weak.lock();
      if (!self) throw StateError(QStringLiteral("The service is gone"));
      return self->sendRequest(message, history, cancel);
    };
  }
  // With plan.send false, send stays empty and the stream ends after the lines.
  return _pacedStream(plan.lines, plan.sendDelay, std::move(send), plan.errorLine);
}

} // namespace orvel
