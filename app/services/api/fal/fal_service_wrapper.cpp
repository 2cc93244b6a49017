/*
 * Wraps one inner fal media service, passing configuration, cancellation and disposal on to it,
 * and checks the media file each reply points to. sendRequest and downloadAgain hand the progress
 * callback down and await the inner reply. They then find a path in the message's video path, its
 * image path or a record embedded in its text, and validate that file as an image or a video. A
 * file that fails validation is deleted and a FalValidationException is raised. streamRequest
 * relays the inner stream while buffering its text, and after it completes only reports a failed
 * check to crash reporting.
 */
#include "services/api/fal/fal_service_wrapper.h"

#include "core/errors.h"
#include "models/media_result_record.h"
#include "services/api/api_crash_reporting.h"
#include "services/api/fal/fal_nano_banana_service.h"
#include "services/api/fal/fal_validation_exception.h"
#include "services/api/fal/fal_video_service.h"

#include <QFileInfo>

namespace orvel {

namespace {

// The synchronous check, used after streams. _validateFile uses the validator's awaited variants
// instead.
FalValidationResult check(const FalFileValidator &validator, const QString &path, bool isVideo) {
  return isVideo ? validator.checkVideo(path) : validator.checkImage(path);
}

// The validator's reason with the file's path cut to its name: the folders
// above it carry the user's name.
QString reasonOf(const FalValidationResult &result, const QString &path, const QString &fallback = {}) {
  // The fallback is used when the validator gives no reason. Every copy of the full path is
  // replaced, so "/home/u/Videos/a.mp4 is empty" becomes "a.mp4 is empty".
  return result.error().value_or(fallback).replace(path, QFileInfo(path).fileName());
}

} // namespace

// Takes the inner service's record. Without shared slots in the context, the download manager gets
// a fresh instance of its own, outside the process-wide limit.
FalServiceWrapper::FalServiceWrapper(std::shared_ptr<ApiServiceBase> inner, const FalMediaServiceContext &context)
    : ApiServiceBase(inner->serviceRecord(), context.clients), _inner(std::move(inner)),
      _downloadManager(FalDownloadManager::create(context.downloadSlots ? context.downloadSlots : MediaDownloadSlots::create(),
                                                  context.clientFactory, context.timersOrCurrent(),
                                                  FalDownloadManager::Config{context.mediaHosts})) {}

// The wrapper and the inner service each get a new request id.
void FalServiceWrapper::refreshForNewSend() {
  _refreshRequestId();
  _inner->refreshForNewSend();
}

// Each setter configures the inner service first and then the wrapper's base, so both hold the
// same objects.
void FalServiceWrapper::setClaudeModelService(std::shared_ptr<const ClaudeModelSelection> service) {
  _inner->setClaudeModelService(service);
  ApiServiceBase::setClaudeModelService(std::move(service));
}

void FalServiceWrapper::setProxyConfig(std::shared_ptr<const ApiProxyConfig> proxy) {
  _inner->setProxyConfig(proxy);
  ApiServiceBase::setProxyConfig(std::move(proxy));
}

void FalServiceWrapper::setTimers(Timers &timers) {
  _inner->setTimers(timers);
  ApiServiceBase::setTimers(timers);
}

void FalServiceWrapper::setCrashReporting(std::shared_ptr<ApiCrashReporting> reporting) {
  _inner->setCrashReporting(reporting);
  ApiServiceBase::setCrashReporting(std::move(reporting));
}

void FalServiceWrapper::setRemoteModelConfigService(std::shared_ptr<const ProviderModelCatalogue> service) {
  _inner->setRemoteModelConfigService(service);
  ApiServiceBase::setRemoteModelConfigService(std::move(service));
}

// Copies only a set callback, so an empty one on the wrapper never clears the inner service's.
void FalServiceWrapper::_handProgressDown() {
  if (onDownloadProgress) _inner->onDownloadProgress = onDownloadProgress;
}

// Only video services and Nano Banana can fetch again; any other inner service throws StateError.
// The kind is taken from isVideoMessage alone.
QCoro::Task<ChatMessage> FalServiceWrapper::downloadAgain(QString url, QString prompt, QList<ChatMessage> history) {
  auto self = shared_from_this();
  auto inner = _inner;
  _handProgressDown();
  ChatMessage reply;
  if (auto video = std::dynamic_pointer_cast<FalVideoService>(inner)) {
    reply = co_await video->downloadAgain(url, prompt, history);
  } else if (auto image = std::dynamic_pointer_cast<FalNanoBananaService>(inner)) {
    reply = co_await image->downloadAgain(url, prompt, history);
  } else {
    throw StateError(QStringLiteral("This model has no download to retry"));
  }
  if (const std::optional<QString> path = _extractPath(reply))
    co_await _validateFile(*path, reply.isVideoMessage.value_or(false));
  co_return reply;
}

QCoro::Task<ChatMessage> FalServiceWrapper::sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) {
  auto self = shared_from_this();
  auto inner = _inner;
  _handProgressDown();
  ChatMessage reply = co_await inner->sendRequest(message, history, cancel);
  if (const std::optional<QString> path = _extractPath(reply)) {
    bool isVideo = reply.isVideoMessage.value_or(false);
    // When the message is not flagged as video, the embedded record's type decides. A missing
    // record or an unknown type leaves it to the extension, so a ".webm" path counts as video.
    if (!isVideo) {
      const std::optional<FoundPath> record = extractPathFromString(reply.content);
      const std::optional<bool> byType = record ? isVideoType(record->type) : std::nullopt;
      isVideo = byType ? *byType : isVideoPath(*path);
    }
    co_await _validateFile(*path, isVideo);
  }
  co_return reply;
}

// A validator that throws leaves the reply standing. Only a result that is judged invalid deletes
// the file and fails the request.
QCoro::Task<void> FalServiceWrapper::_validateFile(QString path, bool isVideo) {
  auto self = shared_from_this();
  std::optional<FalValidationResult> result;
  try {
    result.emplace(isVideo ? co_await _validator.validateVideo(path) : co_await _validator.validateImage(path));
  } catch (...) {
    co_return; // the check itself failed: the reply stands
  }
  if (result->isValid()) co_return;
  FalDownloadManager::cleanup(path);
  // The file name only: the folders above it carry the user's name.
  throw FalValidationException(QStringLiteral("Downloaded file failed validation: ") + reasonOf(*result, path),
                               QFileInfo(path).fileName());
}

Stream<QString> FalServiceWrapper::streamRequest(QString message, QList<ChatMessage> history) {
  auto self = std::static_pointer_cast<FalServiceWrapper>(shared_from_this());
  // Lazy: the inner stream starts only when someone listens.
  return Stream<QString>::lazy([self, message, history](std::shared_ptr<StreamController<QString>> out) {
    self->_handProgressDown();
    struct State {
      Subscription inner;
      QString buffer;
    };
    auto state = std::make_shared<State>();
    std::weak_ptr<StreamController<QString>> weakOut = out;
    // Cancelling the outer stream cancels the inner subscription.
    out->setOnCancel([state]() { state->inner.cancel(); });
    state->inner = self->_inner->streamRequest(message, history)
                       .listen(
                           [state, weakOut](const QString &piece) {
                             // Empty pieces are still passed on but add nothing to the buffer.
                             if (!piece.isEmpty()) state->buffer += piece;
                             if (auto o = weakOut.lock()) o->add(piece);
                           },
                           [state, weakOut](std::exception_ptr error) {
                             // Cancelling the inner stream destroys this closure: work on copies.
                             const auto keep = state;
                             const auto o = weakOut.lock();
                             // The inner subscription is dropped first; then the error reaches the
                             // outer listener and the stream closes.
                             keep->inner.cancel();
                             if (o) {
                               o->addError(error);
                               o->close();
                             }
                           },
                           [state, weakOut, self]() {
                             const auto keep = state;
                             const auto o = weakOut.lock();
                             const auto wrapper = self;
                             // Runs even when the outer listener is gone. Its outcome never alters
                             // the stream, which closes normally even for a bad file.
                             wrapper->_checkStreamedFile(keep->buffer);
                             if (o) o->close();
                           });
  });
}

// Never throws. It reports only when crash reporting is enabled, and it records the file name,
// never the full path.
void FalServiceWrapper::_checkStreamedFile(const QString &buffer) {
  try {
    const std::optional<FoundPath> found = extractPathFromString(buffer);
    if (!found) return;
    // Only the record decides here; a tag nobody knows leaves it to the extension.
    const std::optional<bool> byType = isVideoType(found->type);
    const bool isVideo = byType ? *byType : isVideoPath(found->path);
    const FalValidationResult result = check(_validator, found->path, isVideo);
    if (result.isValid()) return;
    ApiCrashReporting &reporting = *crashReporting();
    if (!reporting.isEnabled()) return;
    ReportCapture capture;
    capture.level = ReportLevel::warning;
    capture.withStackTrace = false;
    capture.contextName = QStringLiteral("validation");
    capture.context = Json::object();
    capture.context["error"] = reasonOf(result, found->path, QStringLiteral("unknown")).toStdString();
    capture.context["path"] = QFileInfo(found->path).fileName().toStdString();
    capture.context["isVideo"] = isVideo;
    capture.context["service"] = _inner->service().name().toStdString();
    reporting.captureMessage(QStringLiteral("FAL post-stream validation failed"), std::move(capture));
  } catch (...) {
    // A failed check of a finished stream changes nothing.
  }
}

// The video path wins over the image path, which wins over a record embedded in the text. Empty
// paths are skipped.
std::optional<QString> FalServiceWrapper::_extractPath(const ChatMessage &message) {
  if (message.videoPath && !message.videoPath->isEmpty()) return message.videoPath;
  if (message.imagePath && !message.imagePath->isEmpty()) return message.imagePath;
  if (const std::optional<FoundPath> found = extractPathFromString(message.content)) return found->path;
  return std::nullopt;
}

// Requires a non-empty "path" string. The type is optional and stays empty when it is missing or
// not a string.
std::optional<FalServiceWrapper::FoundPath> FalServiceWrapper::extractPathFromString(const QString &text) {
  const std::optional<MediaResultRecord::Found> found = MediaResultRecord::find(text);
  if (!found) return std::nullopt;
  const Json &record = found->record;
  const auto path = record.find("path");
  if (path == record.end() || !path->is_string() || path->get<std::string>().empty()) return std::nullopt;
  FoundPath out;
  out.path = QString::fromStdString(path->get<std::string>());
  if (const auto type = record.find("type"); type != record.end() && type->is_string())
    out.type = QString::fromStdString(type->get<std::string>());
  return out;
}

// The comparison ignores case, so "A.MOV" is a video. Every other suffix, or none, means not a
// video.
bool FalServiceWrapper::isVideoPath(const QString &path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == QStringLiteral("mp4") || suffix == QStringLiteral("mov") || suffix == QStringLiteral("webm");
}

// Returns nullopt for an empty or unknown type, so callers fall back to the extension.
std::optional<bool> FalServiceWrapper::isVideoType(const QString &type) {
  if (type.isEmpty()) return std::nullopt;
  const std::optional<MediaResultRecord::Tag> tag = MediaResultRecord::tag(type);
  if (!tag) return std::nullopt;
  return tag->kind == MediaResultRecord::Kind::video;
}

void FalServiceWrapper::cancelGeneration() {
  _inner->cancelGeneration();
  _inner->cancelCurrentRequest();
}

// The inner service is disposed first, then the download manager is closed, then the base.
void FalServiceWrapper::dispose() {
  _inner->dispose();
  _downloadManager->close();
  ApiServiceBase::dispose();
}

} // namespace orvel
