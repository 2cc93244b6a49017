/*
 * Implements the shared steps of fal media generations: a cancellable one-shot submission, a
 * status loop with growing intervals, a checked download into the documents directory, and a paced
 * progress stream with keep-alive pieces. _beginGeneration must run first in each send, because it
 * resets the cancel flag and the paid mark and installs the cancel hook that swaps in a fresh
 * FalHttpClient. _submit and _pollFalAiStatus copy _httpClient before awaiting, so a cancel that
 * closes it fails their in-flight request, and later requests use the replacement. Each coroutine
 * holds shared_from_this, so the service outlives its awaits.
 */
#include "services/api/fal/fal_media_service_base.h"

#include "models/media_folders.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/task_timeout.h"
#include "services/api/fal/fal_download_exception.h"
#include "services/api/fal/fal_error_message.h"
#include "services/api/fal/fal_http_exception.h"
#include "services/api/fal/fal_log.h"
#include "services/api/fal/fal_url_validation.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Both the HEAD probe and the silence limit of a download use kDownloadTimeout, 60 seconds.
FalDownloadManager::Config downloadConfig(const FalMediaServiceContext &context) {
  FalDownloadManager::Config config;
  config.mediaHosts = context.mediaHosts;
  config.limits.headTimeout = FalMediaServiceBase::kDownloadTimeout;
  config.limits.inactivityTimeout = FalMediaServiceBase::kDownloadTimeout;
  return config;
}

// A plain substring test; an empty needle list never matches.
bool containsAnyOf(const QString &text, const QStringList &needles) {
  return std::any_of(needles.begin(), needles.end(), [&text](const QString &n) { return text.contains(n); });
}

} // namespace

FalMediaServiceBase::FalMediaServiceBase(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : ApiServiceBase(std::move(service), context.clients), _context(std::move(context)) {
  _isGenerationCancelled = false;
  // Set before the download manager and the HTTP client are made, because both take timers() here.
  if (_context.timers) setTimers(*_context.timers);
  // Without a slot pool in the context, this service gets a fresh pool of its own.
  _downloadManager = FalDownloadManager::create(_context.downloadSlots ? _context.downloadSlots : MediaDownloadSlots::create(),
                                                _context.clientFactory, timers(), downloadConfig(_context));
  _httpClient = FalHttpClient::create(_context.clientFactory, timers());
}

FalMediaServiceBase::~FalMediaServiceBase() = default;

void FalMediaServiceBase::fail(const QString &message) { throw Exception(message); }

void FalMediaServiceBase::cancelGeneration() { _isGenerationCancelled = true; }

void FalMediaServiceBase::dispose() {
  // Dropping the hook first means a cancel that arrives during disposal no longer reaches this
  // service.
  _cancelHook.reset();
  _downloadManager->close();
  _httpClient->close();
  ApiServiceBase::dispose();
}

void FalMediaServiceBase::_beginGeneration(const CancelToken &cancel) {
  _isGenerationCancelled = false;
  _paidRequestSent = false;
  _cancel = cancel;
  // A cancel aborts the submission or poll on the wire at once: the
  // client closes (failing what runs on it) and later requests get a new one.
  std::weak_ptr<ApiServiceBase> weak = weak_from_this();
  // The hook holds only a weak pointer, so a cancel after the service is gone does nothing; a
  // closed client, as after dispose, stays closed and is not replaced.
  _cancelHook = cancel.onCancel([weak]() {
    auto self = std::static_pointer_cast<FalMediaServiceBase>(weak.lock());
    if (!self || self->_httpClient->isClosed()) return;
    self->_httpClient->close();
    // The replacement serves the requests made after the cancel; those already awaiting the old
    // client fail when it closes.
    self->_httpClient = FalHttpClient::create(self->_context.clientFactory, self->timers());
  });
}

QCoro::Task<HttpResponse> FalMediaServiceBase::_submit(QString url, Json body, std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  if (_cancel.isCancelled()) fail(QString::fromLatin1(kCancelledText));
  const HttpHeaders headers = proxyHeaders();
  // Copied so that the await keeps this client even if a cancel replaces _httpClient meanwhile.
  std::shared_ptr<FalHttpClient> client = _httpClient;
  // Marked before the send: once the bytes may have left, the job may exist.
  _paidRequestSent = true;
  std::optional<HttpResponse> answered;
  std::exception_ptr failure;
  // Any failure is held rather than thrown, so that it can first be checked against the cancel
  // state.
  try {
    answered.emplace(co_await client->postNoRetry(QUrl(url), QByteArray::fromStdString(toJsonText(body)), headers, timeout));
  } catch (...) {
    failure = std::current_exception();
  }
  // A stop closed the client under the submission: the generation was
  // cancelled, it did not fail. An answer that arrived before the stop stands.
  if (failure && _cancel.isCancelled()) fail(QString::fromLatin1(kCancelledText));
  if (failure) std::rethrow_exception(failure);
  HttpResponse response = std::move(*answered);
  co_return response;
}

Json FalMediaServiceBase::_submitAnswer(const HttpResponse &response, const QString &modelName) const {
  const int status = response.statusCode;
  // Only 200, 201 and 202 pass; e.g. a 422 yields "<domain> <modelName> API Error (422): "
  // followed by the text falFailedAnswerText makes of the body.
  if (status < 200 || status > 202) {
    fail(QStringLiteral("%1 %2 API Error (%3): %4")
             .arg(falDomain(), modelName)
             .arg(status)
             .arg(falFailedAnswerText(response.body, status)));
  }
  const std::optional<Json> decoded =
      parseJson(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
  if (!decoded) fail(QStringLiteral("Invalid response from %1: not valid JSON").arg(falDomain()));
  if (!decoded->is_object()) fail(QStringLiteral("Invalid response format from %1").arg(falDomain()));
  return *decoded;
}

std::optional<QString> FalMediaServiceBase::_requestIdOf(const Json &answer) {
  // request_id wins over id when both are present; a key whose value is not text throws instead of
  // falling through to id.
  for (const char *key : {"request_id", "id"}) {
    auto it = answer.find(key);
    if (it == answer.end()) continue;
    if (!it->is_string()) throw StateError(QStringLiteral("The \"%1\" of the submit answer is not text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
  }
  return std::nullopt;
}

QCoro::Task<QString> FalMediaServiceBase::_pollFalAiStatus(QString statusUrl, PollRules rules) {
  auto self = shared_from_this();
  Timers &clock = timers();
  // The deadline is on the monotonic clock, so changes of the wall clock neither shorten nor
  // stretch the poll.
  const qint64 deadline = clock.clock().monotonicMillis() + rules.deadline.count();
  std::chrono::milliseconds interval = rules.firstInterval;
  // Each growth multiplies by 1.5, rounds to whole seconds and caps at maxInterval: with the
  // defaults, 2 s becomes 3 s, then 5 s (4.5 rounded), then 8 s (7.5 rounded), then 10 s (12
  // capped).
  auto grown = [&rules](std::chrono::milliseconds current) {
    const double seconds = std::round(static_cast<double>(current.count()) / 1000.0 * 1.5);
    return std::clamp(std::chrono::milliseconds(static_cast<qint64>(seconds) * 1000), std::chrono::milliseconds(0),
                      rules.maxInterval);
  };
  // The loop stops at maxRounds or at the deadline, whichever comes first; the deadline is checked
  // only at the start of a round, so a round that is running plus its sleep can pass it.
  for (int round = 0; round < rules.maxRounds; ++round) {
    if (clock.clock().monotonicMillis() >= deadline) break;
    // Either the service flag or the send's token ends the poll before a new request goes out.
    if (_isGenerationCancelled || _cancel.isCancelled()) fail(QString::fromLatin1(kCancelledText));

    std::exception_ptr error;
    std::optional<QString> result;
    bool grow = false;
    try {
      const std::shared_ptr<FalHttpClient> client = _httpClient;
      const HttpResponse response = co_await client->getWithRetry(QUrl(statusUrl), proxyHeaders());
      // The model and the round only: the status URL holds the job's id.
      qCDebug(lcFal, "status poll of %s, round %d: HTTP %d", qPrintable(rules.modelName), round + 1, response.statusCode);
      // Only 200 is read. Any status other than 200 or 404 that the client returns after its own
      // retries passes as an ordinary round, without growth.
      if (response.statusCode == 200) {
        const std::optional<Json> decoded =
            parseJson(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
        if (!decoded) fail(QStringLiteral("Invalid status response from %1: not valid JSON").arg(falDomain()));
        if (!decoded->is_object()) fail(QStringLiteral("Invalid status response from %1").arg(falDomain()));
        std::optional<QString> word;
        if (auto it = decoded->find("status"); it != decoded->end()) {
          if (!it->is_string()) throw StateError(QStringLiteral("The job status is not text"));
          word = QString::fromStdString(it->get<std::string>());
        }
        // A missing status word is unequal to every word here, so it is treated as unknown.
        if (word == QLatin1String("completed") || word == QLatin1String("succeeded")) {
          result = rules.resultUrl(*decoded);
        } else if (word == QLatin1String("failed") || word == QLatin1String("error")) {
          fail(QStringLiteral("%1 %2 generation failed: %3")
                   .arg(falDomain(), rules.modelName, extractFalErrorMessage(*decoded, 500)));
        } else if (word == QLatin1String("in_queue") || word == QLatin1String("processing") || word == QLatin1String("pending")) {
          grow = true;
        } else {
          grow = rules.growOnUnknownStatus;
        }
      } else if (response.statusCode == 404) {
        fail(QStringLiteral("Request not found - invalid request ID"));
      }
    } catch (...) {
      // Every error of the round, including those raised by fail() above, is caught here and
      // sorted below.
      error = std::current_exception();
    }
    // A result wins even if a cancel arrived during the request.
    if (result) co_return *result;
    // A cancel closed the client under the request: the generation is over.
    if (_cancel.isCancelled()) fail(QString::fromLatin1(kCancelledText));
    // Errors whose text holds none of endingErrors, such as a network failure, only cost the
    // round; e.g. "Request not found - invalid request ID" contains "invalid request ID" and ends
    // the poll.
    if (error && containsAnyOf(errorText(error), rules.endingErrors)) std::rethrow_exception(error);

    co_await sleepFor(clock, interval);
    // The interval grows only after a queued or processing answer; rounds that failed retry at the
    // same pace.
    if (grow && !error) interval = grown(interval);
  }
  // This fixed message also ends the poll when maxRounds runs out before the deadline.
  fail(QStringLiteral("Video generation timeout - exceeded maximum wait time (5 minutes)"));
}

QCoro::Task<QString> FalMediaServiceBase::_downloadInto(QString folder, QString prefix, QString extension, FalFileType type,
                                                        QString url, std::function<void(double)> onProgress,
                                                        QString failurePrefix) {
  auto self = shared_from_this();
  // The address is checked against the allowed media hosts before any folder is made.
  validateFalDownloadUrl(url, _context.mediaHosts);
  // An empty documents directory in the context means the default media root.
  const QString documents = _context.documentsDirectory.isEmpty() ? media_folders::defaultRoot() : _context.documentsDirectory;
  const QString directory = QDir(documents).filePath(folder);
  if (!QDir().mkpath(directory)) fail(QStringLiteral("Could not create the folder %1").arg(folder));
  const QString file = directory + QLatin1Char('/') + prefix + QString::number(timers().clock().wallMillis()) + extension;
  const QString absoluteDirectory = QFileInfo(directory).absoluteFilePath();
  const QString absoluteFile = QFileInfo(file).absoluteFilePath();
  // Absolute paths are compared, and the folder gets a trailing slash so that a sibling folder
  // whose name merely starts the same does not pass.
  if (!absoluteFile.startsWith(absoluteDirectory + QLatin1Char('/')))
    fail(QStringLiteral("Security: Invalid file path detected"));

  std::optional<QString> failure;
  QString path;
  try {
    // Only a FalDownloadException is reworded; other errors propagate as they are.
    path = co_await _downloadManager->downloadFile(absoluteFile, type, url, std::move(onProgress));
  } catch (const FalDownloadException &e) {
    failure = failurePrefix + e.falMessage();
  }
  if (failure) fail(*failure);
  co_return path;
}

Stream<QString> FalMediaServiceBase::_pacedStream(QList<PacedLine> lines, std::chrono::milliseconds sendDelay,
                                                  std::function<QCoro::Task<ChatMessage>(CancelToken)> send,
                                                  ErrorLine errorLine) {
  auto self = std::static_pointer_cast<FalMediaServiceBase>(shared_from_this());
  // Nothing runs until the stream is listened to, and the lambda holds self, so the service lives
  // as long as the stream may still start.
  return Stream<QString>::lazy([self, lines, sendDelay, send, errorLine](std::shared_ptr<StreamController<QString>> out) {
    self->_runPacedStream(std::move(out), lines, sendDelay, send, errorLine);
  });
}

QCoro::Task<void> FalMediaServiceBase::_runPacedStream(std::shared_ptr<StreamController<QString>> out, QList<PacedLine> lines,
                                                       std::chrono::milliseconds sendDelay,
                                                       std::function<QCoro::Task<ChatMessage>(CancelToken)> send,
                                                       ErrorLine errorLine) {
  auto self = shared_from_this();
  Timers &clock = timers();
  for (const PacedLine &line : lines) {
    // A zero delay shows the line at once; cancellation is checked after each pause, so a listener
    // who left gets no more lines.
    if (line.delay.count() > 0) co_await sleepFor(clock, line.delay);
    if (out->isCancelled()) co_return;
    out->add(line.text);
  }
  if (!send) {
    out->close();
    co_return;
  }
  if (sendDelay.count() > 0) co_await sleepFor(clock, sendDelay);
  if (out->isCancelled()) co_return;

  // The listener leaving aborts the generation; while it runs, an empty
  // piece now and then keeps the stream's silence limit from ending a job
  // that is still alive (and from the queue sending it again).
  struct Running {
    explicit Running(const CancelToken &parent) : source(parent) {}
    CancelSource source;
    bool done = false;
    Timers::TimerId keepAlive = 0;
  };
  // The send gets a token from a source of its own, made from cancelToken(); the listener leaving
  // cancels that source.
  auto running = std::make_shared<Running>(cancelToken());
  out->setOnCancel([running]() { running->source.cancel(); });
  std::weak_ptr<Running> weakRunning = running;
  std::weak_ptr<StreamController<QString>> weakOut = out;
  // The rearming function lives in a shared pointer that its own timer callbacks capture only
  // weakly, so no cycle keeps it alive, and once this coroutine ends and drops arm, pending
  // callbacks stop rearming.
  auto arm = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weakArm = arm;
  *arm = [&clock, weakRunning, weakOut, weakArm]() {
    auto r = weakRunning.lock();
    if (!r || r->done) return;
    // Each tick clears keepAlive, sends an empty piece and arms the next timer, which gives one
    // piece per kKeepAliveInterval.
    r->keepAlive = clock.start(kKeepAliveInterval, [weakRunning, weakOut, weakArm]() {
      auto r2 = weakRunning.lock();
      auto o = weakOut.lock();
      if (!r2 || r2->done || !o || o->isCancelled()) return;
      r2->keepAlive = 0;
      o->add(QString());
      if (auto again = weakArm.lock()) (*again)();
    });
  };
  (*arm)();

  QString last;
  try {
    const ChatMessage reply = co_await send(running->source.token());
    last = QStringLiteral("\n\n") + reply.content;
  } catch (...) {
    QString text = errorText(std::current_exception());
    // Strips the 11-character "Exception: " prefix, so fail("X") shows as "Error: X" instead of
    // "Error: Exception: X".
    if (errorLine == ErrorLine::withoutExceptionPrefix && text.startsWith(QLatin1String("Exception: "))) text = text.mid(11);
    last = QStringLiteral("\n\nError: ") + text;
  }
  // Marked done and the timer cancelled before the last line, so no empty piece can follow it.
  running->done = true;
  if (running->keepAlive) clock.cancel(running->keepAlive);
  if (out->isCancelled()) co_return;
  out->add(last);
  out->close();
}

std::optional<int> FalMediaServiceBase::httpStatusOf(const std::exception_ptr &error) {
  try {
    // A null error goes straight to the text search.
    if (error) std::rethrow_exception(error);
  } catch (const FalHttpException &e) {
    // An exception that carries no status still falls through to the text search.
    if (e.statusCode()) return e.statusCode();
  } catch (...) {}
  // Takes the first three digits in parentheses, e.g. "API Error (503): ..." gives 503; the "(HTTP
  // 429)" mark of a FalHttpException's text does not match this pattern.
  static const QRegularExpression marker(QStringLiteral("\\((\\d{3})\\)"));
  const QRegularExpressionMatch match = marker.match(errorText(error));
  if (match.hasMatch()) return match.captured(1).toInt();
  return std::nullopt;
}

} // namespace orvel
