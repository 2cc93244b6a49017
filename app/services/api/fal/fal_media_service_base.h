#pragma once
// The shared shape of every fal media service (the nine video services and
// the Nano Banana image service): one download manager and one fal HTTP
// client per service, the generation-cancel flag, and the steps every
// generation is made of: submit once, poll the status, download the result
// into a folder of the documents directory, and a stream of paced progress
// lines that never falls silent while a job runs.
//
//   auto response = co_await _submit(url, body, 300s);   // once, paid
//   Json answer = _submitAnswer(response, "Sora 2");     // the 200-202 object
//   QString url = co_await _pollFalAiStatus(statusUrl, rules);
//   QString path = co_await _downloadInto("fal_sora2_videos", "fal_sora2_", ".mp4", FalFileType::mp4, url);
#include "core/cancel_token.h"
#include "core/json.h"
#include "services/api/api_service_base.h"
#include "services/api/fal/fal_download_manager.h"
#include "services/api/fal/fal_file_type.h"
#include "services/api/fal/fal_http_client.h"
#include "services/api/fal/fal_media_service_context.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class FalMediaServiceBase : public ApiServiceBase {
public:
  // The download manager's per-request limit.
  static constexpr std::chrono::milliseconds kDownloadTimeout{60'000};
  // A stream that waits on a job says something at least this often, so its
  // silence limit never ends a job that is alive.
  static constexpr std::chrono::milliseconds kKeepAliveInterval{60'000};
  static constexpr const char *kCancelledText = "Video generation cancelled by user";

  FalMediaServiceBase(std::shared_ptr<AIService> service, FalMediaServiceContext context);
  ~FalMediaServiceBase() override;

  // Sets the flag the poll reads at the start of each round; nothing else.
  void cancelGeneration() override;
  bool isGenerationCancelled() const override { return _isGenerationCancelled; }
  // Closes the download manager, then the fal client, then the base client.
  void dispose() override;
  // True once this send's submission left: the job may be paid for, so the
  // queue must not send it again.
  bool paidRequestSent() const override { return _paidRequestSent; }

  const FalMediaServiceContext &context() const { return _context; }
  const std::shared_ptr<FalDownloadManager> &downloadManager() const { return _downloadManager; }
  const std::shared_ptr<FalHttpClient> &httpClient() const { return _httpClient; }

  // How the status loop reads the answers of one service.
  struct PollRules {
    // Names the service in "<domain> <name> generation failed: <detail>".
    QString modelName;
    // Reads the result address out of a completed status; throws when none.
    std::function<QString(const Json &status)> resultUrl;
    // Errors inside a round whose text form contains one of these end the
    // poll; any other costs the round.
    QStringList endingErrors{QStringLiteral("cancelled by user"), QStringLiteral("invalid request ID"),
                             QStringLiteral("generation failed:"), QStringLiteral("No video URL found"),
                             QStringLiteral("Invalid status response")};
    // Whether a status word other than the known ones grows the interval.
    bool growOnUnknownStatus = false;
    std::chrono::milliseconds deadline{300'000};
    int maxRounds = 60;
    std::chrono::milliseconds firstInterval{2'000};
    std::chrono::milliseconds maxInterval{10'000};
  };

  // One line of a paced stream: shown after waiting `delay`.
  struct PacedLine {
    std::chrono::milliseconds delay{0};
    QString text;
  };
  enum class ErrorLine { textForm, withoutExceptionPrefix };

  // The error that ends a request with a message for the user
  // (text form "Exception: <message>").
  [[noreturn]] static void fail(const QString &message);
  // The status of a FalHttpException, else the first "(NNN)" status marker of
  // the error's text: what the failure texts are chosen by.
  static std::optional<int> httpStatusOf(const std::exception_ptr &error);

protected:
  // Clears the cancel flag and the paid mark: the start of every sendRequest.
  void _beginGeneration(const CancelToken &cancel);
  // One submission, never repeated (postNoRetry with the proxy headers,
  // which keep this send's X-Request-Id); marks the paid request sent.
  // A stop that aborts it on the wire ends it with kCancelledText; an
  // answer that arrived before the stop is returned.
  QCoro::Task<HttpResponse> _submit(QString url, Json body, std::chrono::milliseconds timeout);
  // The submit answer as an object. Statuses other than 200-202 fail with
  // "<domain> <name> API Error (<status>): <detail>"; a body that is no
  // JSON or no object fails with the family's texts.
  Json _submitAnswer(const HttpResponse &response, const QString &modelName) const;
  // "request_id", else "id"; a present one must be text. None when neither is there.
  static std::optional<QString> _requestIdOf(const Json &answer);
  // The status loop: the result address of a completed job, or the first
  // error that ends it.
  QCoro::Task<QString> _pollFalAiStatus(QString statusUrl, PollRules rules);
  // Checks the address, makes <documents>/<folder>, names the file
  // <prefix><epoch ms><extension> and downloads it there; the absolute path.
  // A FalDownloadException becomes "<failurePrefix><its message>".
  QCoro::Task<QString> _downloadInto(QString folder, QString prefix, QString extension, FalFileType type, QString url,
                                     std::function<void(double)> onProgress, QString failurePrefix);

  // The stream of a generation: the lines with their pauses, then, after
  // `sendDelay`, "\n\n" + the reply's content or "\n\nError: " + the error.
  // An empty piece is sent every kKeepAliveInterval while the reply is
  // awaited. Without `send` the stream ends after the lines. Lazy; a
  // listener that leaves stops the lines and aborts the generation.
  Stream<QString> _pacedStream(QList<PacedLine> lines, std::chrono::milliseconds sendDelay,
                               std::function<QCoro::Task<ChatMessage>(CancelToken)> send, ErrorLine errorLine);

  QString falDomain() const { return _context.falDomain; }

private:
  QCoro::Task<void> _runPacedStream(std::shared_ptr<StreamController<QString>> out, QList<PacedLine> lines,
                                    std::chrono::milliseconds sendDelay,
                                    std::function<QCoro::Task<ChatMessage>(CancelToken)> send, ErrorLine errorLine);

  FalMediaServiceContext _context;
  bool _isGenerationCancelled = false;
  bool _paidRequestSent = false;
  std::shared_ptr<FalDownloadManager> _downloadManager;
  std::shared_ptr<FalHttpClient> _httpClient;
  CancelToken _cancel;
  CancelHook _cancelHook;
};

} // namespace orvel
