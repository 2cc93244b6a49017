/*
 * Turns a chat prompt into a PNG made or edited through fal. _generate picks an edit when the
 * history holds an earlier generated image and the prompt does not read as a request for a new
 * one. It submits a JSON body and takes the image address either straight from the submit answer
 * or by polling the status address. _downloadReply then stores the file and wraps it in a
 * MediaResultRecord reply. sendRequest runs _generate and rewrites its failures into messages for
 * the user, streamRequest paces a few status lines before running sendRequest, and downloadAgain
 * repeats only the download with the same edit decision.
 */
#include "services/api/fal/fal_nano_banana_service.h"

#include "core/date_time.h"
#include "models/media_result_record.h"
#include "services/api/api_proxy_config.h"
#include "services/api/fal/fal_url_validation.h"

#include <QRegularExpression>

#include <array>

namespace orvel {

namespace {

// Matched as plain substrings of the lowercased prompt, so any hit counts as a request for a new
// image: "add a photo of a cat" is a generation even when an earlier image exists.
const std::array<const char *, 14> kGenerationPhrases = {
    "generate image", "create image", "make image", "draw image", "draw me",      "generate picture", "create picture",
    "make picture",   "image of",     "picture of", "photo of",   "illustration", "artwork",          "visualize"};

// Matched only as whole words, so "drawer" or "designer" do not count. The list is built once, on
// the first call.
const QList<QRegularExpression> &imageWordBoundaryPatterns() {
  static const QList<QRegularExpression> patterns = {QRegularExpression(QStringLiteral("\\bdraw\\b")),
                                                     QRegularExpression(QStringLiteral("\\bvisual\\b")),
                                                     QRegularExpression(QStringLiteral("\\bdesign\\b"))};
  return patterns;
}

// Reads images[0].url and nothing past the first image. It returns nullopt when "images" is
// missing, not an array or empty, when its first element is not an object, or when "url" is not a
// string.
std::optional<QString> firstImageUrl(const Json &object) {
  const auto images = object.find("images");
  if (images == object.end() || !images->is_array() || images->empty()) return std::nullopt;
  const Json &first = images->front();
  if (!first.is_object()) return std::nullopt;
  const auto url = first.find("url");
  if (url == first.end() || !url->is_string()) return std::nullopt;
  return QString::fromStdString(url->get<std::string>());
}

// True only for an Exception whose message equals message exactly. Any other exception type, or
// any other wording, gives false.
bool isFailureWith(const std::exception_ptr &error, const char *message) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception &e) {
    return e.message() == QLatin1String(message);
  } catch (...) {}
  return false;
}

} // namespace

FalNanoBananaService::FalNanoBananaService(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalMediaServiceBase(std::move(service), std::move(context)) {}

// Any model beginning "fal-ai/gemini-" is kept, and anything else falls back to kDefaultModel. For
// example, "fal-ai/flux" becomes "fal-ai/gemini-25-flash-image".
QString FalNanoBananaService::falModel() const {
  const QString model = effectiveModel();
  return model.startsWith(QLatin1String("fal-ai/gemini-")) ? model : QString::fromLatin1(kDefaultModel);
}

QString FalNanoBananaService::baseUrl() const { return proxyConfig()->falSubmitUrl(falModel()); }

// The phrase list is checked first, then the whole-word patterns. Both run on the lowercased
// prompt.
bool FalNanoBananaService::isImageGenerationRequest(const QString &prompt) {
  const QString lower = prompt.toLower();
  for (const char *phrase : kGenerationPhrases)
    if (lower.contains(QLatin1String(phrase))) return true;
  for (const QRegularExpression &pattern : imageWordBoundaryPatterns())
    if (pattern.match(lower).hasMatch()) return true;
  return false;
}

// Walks from newest to oldest and returns the first message that is flagged as an image and has a
// non-empty mediaUrl. An unset flag counts as not an image.
std::optional<QString> FalNanoBananaService::findPriorImageUrl(const QList<ChatMessage> &history) {
  for (auto it = history.crbegin(); it != history.crend(); ++it) {
    if (it->isImageMessage.value_or(false) && it->mediaUrl && !it->mediaUrl->isEmpty()) return it->mediaUrl;
  }
  return std::nullopt;
}

// Looks in three places, in this order: images[0].url at the top, then output.images[0].url, then
// a top-level "url" string. The failure text starts with "No image URL found", which
// rules.endingErrors in _generate lists.
QString FalNanoBananaService::_imageUrlOf(const Json &status) {
  if (std::optional<QString> url = firstImageUrl(status)) return *url;
  if (const auto output = status.find("output"); output != status.end() && output->is_object()) {
    if (std::optional<QString> url = firstImageUrl(*output)) return *url;
  }
  if (const auto url = status.find("url"); url != status.end() && url->is_string())
    return QString::fromStdString(url->get<std::string>());
  fail(QStringLiteral("No image URL found in completed response"));
}

// The failure is held and rethrown after the try so that _remapError rewrites every failure of
// _generate, including the ones the poll step has already rewritten.
QCoro::Task<ChatMessage> FalNanoBananaService::sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) {
  auto self = shared_from_this();
  _beginGeneration(cancel);
  std::optional<ChatMessage> reply;
  std::exception_ptr error;
  try {
    reply.emplace(co_await _generate(message, history));
  } catch (...) {
    error = std::current_exception();
  }
  if (error) std::rethrow_exception(_remapError(error));
  co_return std::move(*reply);
}

// History holding an image plus "make the sky red" gives an edit. History holding an image plus
// "draw a dog", or no earlier image at all, gives a new image.
QCoro::Task<ChatMessage> FalNanoBananaService::_generate(QString prompt, QList<ChatMessage> history) {
  auto self = shared_from_this();
  const std::optional<QString> prior = findPriorImageUrl(history);
  const bool isEdit = prior && !isImageGenerationRequest(prompt);
  const QString model = falModel();

  QString url;
  Json body = Json::object();
  body["prompt"] = prompt.toStdString();
  if (isEdit) {
    // The earlier address comes from a stored message: only the media
    // hosts' HTTPS addresses go back to the media service.
    validateFalDownloadUrl(*prior, context().mediaHosts);
    // Edits always go to kEditModel, whatever falModel() returns, and send only the prompt, the
    // one earlier image and the format.
    url = proxyConfig()->falSubmitUrl(QLatin1String(kEditModel));
    body["image_urls"] = Json::array({prior->toStdString()});
    body["output_format"] = "png";
  } else {
    // These fixed values are the ones _downloadReply records: one square PNG.
    url = baseUrl();
    body["num_images"] = 1;
    body["aspect_ratio"] = "1:1";
    body["output_format"] = "png";
    body["limit_generations"] = false;
    body["sync_mode"] = false;
  }

  const HttpResponse response = co_await _submit(url, body, kSubmitTimeout);
  const Json answer = _submitAnswer(response, QStringLiteral("Nano Banana"));

  QString imageUrl;
  // An address in the submit answer skips polling entirely.
  if (std::optional<QString> immediate = firstImageUrl(answer)) {
    imageUrl = *immediate;
  } else {
    // Without either an image address or a request id there is nothing to poll, so the request
    // fails here.
    const std::optional<QString> id = _requestIdOf(answer);
    if (!id) fail(QStringLiteral("No request ID or image URL returned from %1").arg(falDomain()));
    PollRules rules;
    rules.modelName = QStringLiteral("Nano Banana");
    rules.resultUrl = &FalNanoBananaService::_imageUrlOf;
    rules.endingErrors = {QStringLiteral("cancelled by user"), QStringLiteral("invalid request ID"),
                          QStringLiteral("generation failed:"), QStringLiteral("No image URL found"),
                          QStringLiteral("Invalid status response")};
    // Polling gives up at the first of 180 seconds or 30 rounds, and each wait is capped at 5
    // seconds.
    rules.deadline = std::chrono::seconds(180);
    rules.maxRounds = 30;
    rules.maxInterval = std::chrono::seconds(5);
    std::exception_ptr pollError;
    try {
      // The status address uses the same model path as the submission: kEditModel for edits,
      // falModel() otherwise.
      imageUrl =
          co_await _pollFalAiStatus(proxyConfig()->falStatusUrl(isEdit ? QString::fromLatin1(kEditModel) : model, *id), rules);
    } catch (...) {
      pollError = std::current_exception();
    }
    // The shared loop speaks of videos; this one makes an image.
    if (pollError && isFailureWith(pollError, kCancelledText)) fail(QStringLiteral("Image generation cancelled by user"));
    // Needs an exact match of the shared loop's text. Any other wording is passed on unchanged by
    // the rethrow below, and _remapError still catches it if it contains "timeout".
    if (pollError && isFailureWith(pollError, "Video generation timeout - exceeded maximum wait time (5 minutes)"))
      fail(QStringLiteral("Image generation timeout - exceeded maximum wait time (~2.5 minutes)"));
    if (pollError) std::rethrow_exception(pollError);
  }

  // Both the immediate and the polled address end here.
  ChatMessage reply = co_await _downloadReply(imageUrl, prompt, isEdit);
  co_return reply;
}

// The edit flag is worked out again with the same rule as _generate, so the record type matches a
// fresh generation.
QCoro::Task<ChatMessage> FalNanoBananaService::downloadAgain(QString url, QString prompt, QList<ChatMessage> history) {
  auto self = shared_from_this();
  const bool isEdit = findPriorImageUrl(history) && !isImageGenerationRequest(prompt);
  ChatMessage reply = co_await _downloadReply(url, prompt, isEdit);
  co_return reply;
}

QCoro::Task<ChatMessage> FalNanoBananaService::_downloadReply(QString imageUrl, QString prompt, bool isEdit) {
  auto self = shared_from_this();
  // Saved below kFolder with kFilePrefix and ".png", and checked as a PNG. Progress goes to
  // onDownloadProgress, and a failure's message starts with "Image download failed: ".
  const QString path =
      co_await _downloadInto(QLatin1String(kFolder), QLatin1String(kFilePrefix), QStringLiteral(".png"), FalFileType::png,
                             imageUrl, onDownloadProgress, QStringLiteral("Image download failed: "));

  MediaResultRecord record;
  // Only the record type tells an edit from a new image. The remaining fields are the same for
  // both.
  record.type = isEdit ? QStringLiteral("fal-nano-banana-edited-image") : QStringLiteral("fal-nano-banana-image");
  record.path = path;
  record.url = imageUrl;
  record.prompt = prompt;
  record.model = falModel();
  record.aspectRatio = QStringLiteral("1:1");
  record.outputFormat = QStringLiteral("png");

  co_return record.toReplyMessage(service());
}

// The checks run in order: cancellation first, then any "timeout" in the text (case-sensitive),
// then the HTTP status. For example, _generate's "~2.5 minutes" timeout becomes the high-load
// message, a 429 becomes the rate-limit message, and anything else passes through unchanged.
std::exception_ptr FalNanoBananaService::_remapError(std::exception_ptr error) const {
  if (isFailureWith(error, kCancelledText))
    return std::make_exception_ptr(Exception(QStringLiteral("Image generation cancelled by user")));
  const QString text = errorText(error);
  if (text.contains(QLatin1String("timeout")))
    return std::make_exception_ptr(
        Exception(QStringLiteral("Image generation timeout - %1 may be experiencing high load").arg(falDomain())));
  // By the HTTP status only: a port or a detail that holds the digits decides nothing.
  const std::optional<int> status = httpStatusOf(error);
  if (status == 401 || status == 403)
    return std::make_exception_ptr(Exception(QStringLiteral("Authentication error — please sign out and sign in again")));
  if (status == 429)
    return std::make_exception_ptr(Exception(QStringLiteral("Rate limit exceeded - please wait before generating more images")));
  if (status == 400)
    return std::make_exception_ptr(Exception(QStringLiteral("Invalid request - check your prompt and parameters")));
  return error;
}

Stream<QString> FalNanoBananaService::streamRequest(QString message, QList<ChatMessage> history) {
  const QString domain = falDomain();
  // Four lines shown at 0, 500, 300 and 500 ms, presumably as delays before each line; the real
  // request is then started through send.
  QList<PacedLine> lines = {
      {std::chrono::milliseconds(0), QStringLiteral("Generating image with %1 Nano Banana (Gemini 2.5 Flash)...").arg(domain)},
      {std::chrono::milliseconds(500), QStringLiteral("\n\nModel: ") + falModel()},
      {std::chrono::milliseconds(300), QStringLiteral("\n\nThis may take 10-30 seconds depending on complexity.")},
      {std::chrono::milliseconds(500), QStringLiteral("\n\nPrompt: \"") + message + QLatin1Char('"')},
  };
  // The closure holds only a weak pointer, so a pending stream does not keep the service alive. If
  // the service is gone by the time the request runs, it throws StateError instead.
  std::weak_ptr<ApiServiceBase> weak = weak_from_this();
  std::function<QCoro::Task<ChatMessage>(CancelToken)> send = [weak, message,
                                                               history](CancelToken cancel) -> QCoro::Task<ChatMessage> {
    auto self = weak.lock();
    if (!self) throw StateError(QStringLiteral("The service is gone"));
    return self->sendRequest(message, history, cancel);
  };
  return _pacedStream(std::move(lines), std::chrono::milliseconds(500), std::move(send), ErrorLine::textForm);
}

} // namespace orvel
