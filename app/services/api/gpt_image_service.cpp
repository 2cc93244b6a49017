/*
 * Generates and edits images with GPT image models through the proxy's image endpoint and saves
 * the results as PNG files under the documents folder. sendRequest posts a JSON request on a
 * dedicated generation client, which is replaced after a timeout or cancel. streamRequest wraps
 * sendRequest in a stream that first emits a status line. editImage reads the source file off the
 * event loop, uploads it as multipart on a per-edit client, and ends that client on success and
 * failure alike. Saved files become reply messages through MediaResultRecord, and failures are
 * reported to crash reporting before being rethrown.
 */
#include "services/api/gpt_image_service.h"

#include "core/clock.h"
#include "core/event_loop.h"
#include "core/task_timeout.h"
#include "models/media_result_record.h"
#include "services/api/api_crash_reporting.h"
#include "services/api/api_proxy_config.h"
#include "services/api/gpt_image_files.h"
#include "services/api/gpt_image_prompt.h"
#include "services/api/provider_errors.h"
#include "services/api/provider_request.h"
#include "services/api/secure_http_client.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <coroutine>

namespace orvel {

namespace {

// These texts are both the messages withTimeout is given and the exceptions the callers throw on
// timeout.
const QString kGenerationTimeout = QStringLiteral("Image generation timeout after 2 minutes");
const QString kEditTimeout = QStringLiteral("GPT Image edit timeout after 2 minutes");
const QString kCancelled = QStringLiteral("Generation cancelled by user");

// Resumes the coroutine on a later turn of the event loop, after what is
// already posted (such as the delivery of a piece just added).
class NextTurn {
public:
  // Never ready, so every co_await suspends and resumes only from the posted call.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    postToEventLoop([handle]() { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

// The "message" of an "error" object, an "error" text, else the body's
// first 200 characters.
QString errorDetail(const QByteArray &body) {
  // {"error":{"message":"bad"}} gives "bad", {"error":"quota"} gives "quota", and a non-JSON body
  // gives its first 200 characters.
  const std::optional<Json> decoded = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  if (decoded && decoded->is_object()) {
    auto error = decoded->find("error");
    if (error != decoded->end()) {
      if (error->is_string()) return QString::fromStdString(error->get<std::string>());
      if (error->is_object()) {
        auto message = error->find("message");
        if (message != error->end() && message->is_string()) return QString::fromStdString(message->get<std::string>());
      }
    }
  }
  return firstChars(QString::fromUtf8(body), 200);
}

// The tooSmall entry keeps %1 for decodeAndSave to fill with the byte count.
GptImageFiles::Texts generationTexts() {
  return {
      QStringLiteral("GPT Image API returned no image data"),
      QStringLiteral("GPT Image API returned no image bytes — the prompt may have been rejected by content filtering. Try "
                     "rephrasing your request."),
      QStringLiteral("GPT Image API returned image data that is not valid base64"),
      QStringLiteral("GPT Image: received suspiciously small payload (%1 bytes) — the image data may be corrupt or truncated."),
      QStringLiteral("Image file too large (>20MB)")};
}

GptImageFiles::Texts editTexts() {
  return {
      QStringLiteral("GPT Image edit API returned no image data"),
      QStringLiteral("GPT Image edit returned no bytes — prompt may have been rejected by content filtering. Try rephrasing."),
      QStringLiteral("GPT Image edit returned image data that is not valid base64"),
      QStringLiteral("GPT Image edit: result payload suspiciously small (%1 bytes) — may be corrupt."),
      QStringLiteral("GPT Image edit: result image exceeds 20 MB limit.")};
}

// The tag tells generated results ("gpt-image") from edited ones ("gpt-image-edited").
ChatMessage imageMessage(const AIService &service, const QString &tag, const QString &model, const QString &prompt,
                         const QString &path) {
  MediaResultRecord record;
  record.type = tag;
  record.model = model;
  record.prompt = prompt;
  record.path = path;
  return record.toReplyMessage(service);
}

// Errors are captured with a stack trace and api/model tags; nothing is sent while reporting is
// disabled.
void capture(ApiCrashReporting &reporting, std::exception_ptr error, const char *api, const QString &model) {
  if (!reporting.isEnabled()) return;
  ReportCapture c;
  c.withStackTrace = true;
  c.tags = {{QStringLiteral("api"), QString::fromLatin1(api)}, {QStringLiteral("model"), model}};
  c.level = ReportLevel::error;
  reporting.captureException(std::move(error), std::move(c));
}

} // namespace

// An empty documents directory falls back to media_folders::defaultRoot(); the generation client
// is created here and later swapped by _renewGenerationClient.
GptImageService::GptImageService(std::shared_ptr<AIService> service, QString documentsDirectory,
                                 std::shared_ptr<SecureHttpClient> clients)
    : ApiServiceBase(std::move(service), std::move(clients)),
      _documentsDirectory(documentsDirectory.isEmpty() ? media_folders::defaultRoot() : std::move(documentsDirectory)),
      _generationClient(clientFactory()->createClient()) {}

QString GptImageService::baseUrl() const { return proxyConfig()->imageProxyUrl(); }

HttpHeaders GptImageService::headers() {
  HttpHeaders h = proxyHeaders();
  h.add("X-Provider", "gptimage");
  return h;
}

QString GptImageService::gptImageModel() const {
  const QString model = effectiveModel();
  // Any model not starting with "gpt-image-" is replaced, so "gpt-4o" becomes "gpt-image-1.5".
  return model.startsWith(QLatin1String("gpt-image-")) ? model : QStringLiteral("gpt-image-1.5");
}

QString GptImageService::quality() const {
  // Models whose name contains "mini" get medium quality and all others high, so the default
  // gpt-image-1.5 gets high.
  return gptImageModel().contains(QLatin1String("mini")) ? QStringLiteral("medium") : QStringLiteral("high");
}

QString GptImageService::buildEnhancedPrompt(const QString &prompt, const QList<ChatMessage> &history) {
  return GptImagePrompt::enhance(prompt, history);
}

void GptImageService::_renewGenerationClient() {
  // A close that throws is ignored, so a replacement client is still created.
  try {
    _generationClient->close();
  } catch (...) {}
  _generationClient = clientFactory()->createClient();
}

QCoro::Task<ChatMessage> GptImageService::sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) {
  auto self = std::static_pointer_cast<GptImageService>(shared_from_this());
  client(); // a request after a cancel: the flag is cleared on reading the client
  // The flag stays false while the request is being built, so failures before the send leave it
  // cleared.
  _paidRequestSent = false;
  const QString model = gptImageModel();
  const QString prompt = buildEnhancedPrompt(message, history);
  ApiCrashReporting &reporting = *self->crashReporting();
  if (reporting.isEnabled()) {
    reporting.addBreadcrumb(QStringLiteral("GPT Image API request"), QStringLiteral("api"), ReportLevel::info,
                            Json{{"model", model.toStdString()}, {"prompt_length", prompt.size()}});
  }
  try {
    Json body = Json::object();
    body["model"] = model.toStdString();
    body["prompt"] = prompt.toStdString();
    body["n"] = 1;
    body["size"] = "1024x1024";
    body["quality"] = quality().toStdString();
    body["output_format"] = "png";
    HttpRequest request = jsonPost(proxyConfig()->imageProxyUrl(), headers(), body);
    // A local copy of the client: if a cancel or timeout swaps _generationClient, the comparison
    // below renews only when no one has renewed it already.
    const std::shared_ptr<HttpClient> generation = _generationClient;
    HttpResponse response;
    bool timedOut = false;
    // Derived from the caller's token; its token goes to send and the source itself to
    // withTimeout.
    CancelSource attempt(cancel);
    // From here the image may be made (and paid for) whatever becomes of the answer.
    _paidRequestSent = true;
    try {
      response = co_await withTimeout(timers(), generation->send(std::move(request), attempt.token()), requestTimeout(),
                                      kGenerationTimeout, attempt);
    } catch (const TimeoutException &) {
      timedOut = true;
    }
    if (timedOut) {
      // The answer is late: stop the request instead of leaving it to run.
      if (_generationClient == generation) _renewGenerationClient();
      throw Exception(kGenerationTimeout);
    }
    if (response.statusCode != 200) {
      throw Exception(QStringLiteral("GPT Image API Error (%1): %2").arg(response.statusCode).arg(errorDetail(response.body)));
    }
    // Saved as <documents>/<kImagesFolder>/gptimage_<12 hex digits><millis>.png, with the
    // generation texts as failure messages.
    GptImageFiles::SavePlan plan{_documentsDirectory + QLatin1Char('/') + QLatin1String(kImagesFolder),
                                 GptImageFiles::fileName(QStringLiteral("gptimage_"), prompt, timers().clock().wallMillis()),
                                 generationTexts()};
    // Decoding and writing run on a worker thread while this coroutine waits.
    const GptImageFiles::Outcome saved = co_await GptImageFiles::decodeAndSaveOffLoop(std::move(response.body), std::move(plan));
    if (!saved.ok()) throw Exception(saved.error);
    co_return imageMessage(service(), QStringLiteral("gpt-image"), model, prompt, saved.path);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // Every failure, whether a timeout, a bad status or a failed save, is reported and then
    // rethrown unchanged.
    capture(*self->crashReporting(), error, "gpt-image", model);
    std::rethrow_exception(error);
  }
}

Stream<QString> GptImageService::streamRequest(QString message, QList<ChatMessage> history) {
  auto self = std::static_pointer_cast<GptImageService>(shared_from_this());
  return Stream<QString>::lazy([self, message, history](std::shared_ptr<StreamController<QString>> out) {
    self->_streamGeneration(std::move(out), message, history);
  });
}

QCoro::Task<void> GptImageService::_streamGeneration(std::shared_ptr<StreamController<QString>> out, QString message,
                                                     QList<ChatMessage> history) {
  auto self = std::static_pointer_cast<GptImageService>(shared_from_this());
  out->add(QStringLiteral("Generating image with ") + service().name() + QStringLiteral("..."));
  // The piece reaches the listener before we go on: one that leaves on it
  // starts nothing.
  NextTurn turn;
  co_await turn;
  if (out->isCancelled()) co_return;

  // running is shared with the cancel handler, so a cancel after the request ends does not renew
  // the client; weak keeps the handler from holding the service alive.
  auto running = std::make_shared<bool>(true);
  std::weak_ptr<GptImageService> weak = self;
  out->setOnCancel([weak, running]() {
    if (!*running) return;
    if (auto s = weak.lock()) s->_renewGenerationClient();
  });
  try {
    CancelSource streamed(cancelToken());
    // The token passed in is derived from cancelToken(), not taken from the stream.
    const ChatMessage reply = co_await sendRequest(message, history, streamed.token());
    *running = false;
    // A cancel that came during the request drops the reply without adding or closing anything
    // here.
    if (out->isCancelled()) co_return;
    out->add(reply.content);
    out->close();
  } catch (...) {
    *running = false;
    // The error is delivered and the stream closed only if the listener has not cancelled.
    if (!out->isCancelled()) {
      out->addError(std::current_exception());
      out->close();
    }
  }
}

// Built afresh: a bearer from the cached proxy token, the edit provider, model and quality, and
// from the proxy headers only the request id, the platform and, when present, App Check. A missing
// request id or platform is sent empty.
HttpHeaders GptImageService::_editHeaders(const QString &model, const QString &quality) {
  const HttpHeaders proxy = proxyHeaders();
  HttpHeaders h;
  h.add("Authorization", "Bearer " + proxyConfig()->cachedToken().toUtf8());
  h.add("X-Provider", "gptimageedit");
  h.add("X-Model", model.toUtf8());
  h.add("X-Quality", quality.toUtf8());
  h.add("X-Request-Id", proxy.get("X-Request-Id").value_or(QByteArray()));
  h.add("X-Platform", proxy.get("X-Platform").value_or(QByteArray()));
  if (auto appCheck = proxy.get("X-Firebase-AppCheck")) h.add("X-Firebase-AppCheck", *appCheck);
  return h;
}

// _editClient is cleared only while it still points at this client, so a newer edit's client stays
// set.
void GptImageService::_endEdit(const std::shared_ptr<HttpClient> &edit) {
  if (!edit) return;
  try {
    edit->close();
  } catch (...) {}
  if (_editClient == edit) _editClient.reset();
}

QCoro::Task<ChatMessage> GptImageService::editImage(QString imagePath, QString prompt, AIService replyService) {
  auto self = std::static_pointer_cast<GptImageService>(shared_from_this());
  client(); // clears a cancel left from before this edit
  const QString model = gptImageModel();
  const QString editQuality = quality();
  std::shared_ptr<HttpClient> edit;
  try {
    if (imagePath.isEmpty()) {
      throw Exception(
          QStringLiteral("GPT Image edit: no image data available — the prior image may have been cleared from memory."));
    }
    // Sized before it is read, so an oversized file is never loaded.
    const QFileInfo info(imagePath);
    // A path that does not exist skips this check and fails in the read below.
    if (info.exists() && info.size() > GptImageFiles::kMaxBytes)
      throw Exception(QStringLiteral("GPT Image edit: source image exceeds 20 MB limit."));
    const GptImageFiles::Source source = co_await GptImageFiles::readOffLoop(imagePath);
    if (!source.error.isEmpty())
      throw Exception(QStringLiteral("GPT Image edit: could not read the source image: ") + source.error);
    const qsizetype count = source.bytes.size();
    if (count < GptImageFiles::kMinBytes) {
      throw Exception(
          QStringLiteral("GPT Image edit: source image is suspiciously small (%1 bytes) — may be corrupt or truncated.")
              .arg(count));
    }
    // Checked again on the bytes read, since they may differ from the size seen above.
    if (count > GptImageFiles::kMaxBytes) throw Exception(QStringLiteral("GPT Image edit: source image exceeds 20 MB limit."));

    ApiCrashReporting &reporting = *self->crashReporting();
    if (reporting.isEnabled()) {
      reporting.addBreadcrumb(QStringLiteral("GPT Image edit API request"), QStringLiteral("api"), ReportLevel::info,
                              Json{{"model", model.toStdString()}, {"prompt_length", prompt.size()}, {"image_bytes", count}});
    }
    // A stop while the file was read holds: the edit is not sent.
    if (isCancelled()) throw Exception(kCancelled);
    // One fresh client per edit, kept in _editClient so cancelGeneration and dispose can close it.
    _editClient = clientFactory()->createClient();
    edit = _editClient;

    QList<MultipartPart> parts;
    // Three form parts: model and prompt as plain fields, and the source bytes as a file named
    // image.png of type image/png, whatever the source format.
    parts.append(MultipartPart{"model", model.toUtf8(), std::nullopt, {}});
    parts.append(MultipartPart{"prompt", prompt.toUtf8(), std::nullopt, {}});
    parts.append(MultipartPart{"image", source.bytes, QStringLiteral("image.png"), "image/png"});
    HttpResponse response;
    bool timedOut = false;
    // Unlike generation, the edit derives its cancel from the service's token, not a caller's.
    CancelSource attempt(cancelToken());
    try {
      response = co_await withTimeout(
          timers(),
          edit->sendMultipart(QUrl(proxyConfig()->imageProxyUrl()), _editHeaders(model, editQuality), parts, attempt.token()),
          requestTimeout(), kEditTimeout, attempt);
    } catch (const TimeoutException &) {
      timedOut = true;
    }
    // A timed-out edit is not renewed here; the catch below ends its client through _endEdit.
    if (timedOut) throw Exception(kEditTimeout);
    // A cancel that arrived with the answer still discards it, even with status 200.
    if (isCancelled()) throw Exception(kCancelled);

    if (response.statusCode != 200) {
      throw Exception(
          QStringLiteral("GPT Image edit API Error (%1): %2").arg(response.statusCode).arg(errorDetail(response.body)));
    }
    GptImageFiles::SavePlan plan{_documentsDirectory + QLatin1Char('/') + QLatin1String(kEditsFolder),
                                 GptImageFiles::fileName(QStringLiteral("gptimage_edit_"), prompt, timers().clock().wallMillis()),
                                 editTexts()};
    const GptImageFiles::Outcome saved = co_await GptImageFiles::decodeAndSaveOffLoop(std::move(response.body), std::move(plan));
    if (!saved.ok()) throw Exception(saved.error);
    // The client is ended before the reply is built, so a successful edit leaves no open client.
    _endEdit(edit);
    co_return imageMessage(replyService, QStringLiteral("gpt-image-edited"), model, prompt, saved.path);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    _endEdit(edit);
    capture(*self->crashReporting(), error, "gpt-image-edit", model);
    std::rethrow_exception(error);
  }
}

// Stops the current request, replaces the generation client and closes any edit client, ignoring
// close errors.
void GptImageService::cancelGeneration() {
  cancelCurrentRequest();
  _renewGenerationClient();
  if (_editClient) {
    try {
      _editClient->close();
    } catch (...) {}
    _editClient.reset();
  }
}

// Both clients are closed, with errors ignored, before the base class disposes; the generation
// client is not replaced.
void GptImageService::dispose() {
  try {
    _generationClient->close();
  } catch (...) {}
  if (_editClient) {
    try {
      _editClient->close();
    } catch (...) {}
    _editClient.reset();
  }
  ApiServiceBase::dispose();
}

} // namespace orvel
