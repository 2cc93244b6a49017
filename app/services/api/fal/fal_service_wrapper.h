#pragma once
// The AI service the application holds for each fal model service: it
// forwards every operation to the inner service, hands the download
// progress callback down to it, and checks the file the inner service
// produced. A one-shot result whose file fails the check is deleted and the
// request fails; a streamed result is left as it is and only reported.
//
//   auto wrapper = std::make_shared<FalServiceWrapper>(std::make_shared<FalSora2Service>(record, context), context);
//   wrapper->onDownloadProgress = [](double f) { ... };
#include "services/api/api_service_base.h"
#include "services/api/fal/fal_download_manager.h"
#include "services/api/fal/fal_file_validator.h"
#include "services/api/fal/fal_media_service_context.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvel {

class FalServiceWrapper : public ApiServiceBase {
public:
  // The record of both objects is the inner service's. context gives the
  // wrapper's own download manager (used for clean-up only) and base client.
  FalServiceWrapper(std::shared_ptr<ApiServiceBase> inner, const FalMediaServiceContext &context);

  const std::shared_ptr<ApiServiceBase> &inner() const { return _inner; }

  QString baseUrl() const override { return _inner->baseUrl(); }
  std::chrono::milliseconds requestTimeout() const override { return _inner->requestTimeout(); }
  QString effectiveModel() const override { return _inner->effectiveModel(); }
  void refreshForNewSend() override;

  void setClaudeModelService(std::shared_ptr<const ClaudeModelSelection> service) override;
  void setRemoteModelConfigService(std::shared_ptr<const ProviderModelCatalogue> service) override;
  void setCrashReporting(std::shared_ptr<ApiCrashReporting> reporting) override;
  void setProxyConfig(std::shared_ptr<const ApiProxyConfig> proxy) override;
  void setTimers(Timers &timers) override;

  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override;
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override;
  // The inner video or image service's downloadAgain (nothing submitted),
  // with the file checked as a generation's is. Other services refuse.
  QCoro::Task<ChatMessage> downloadAgain(QString url, QString prompt, QList<ChatMessage> history);

  void cancelGeneration() override;
  bool isGenerationCancelled() const override { return _inner->isGenerationCancelled(); }
  bool paidRequestSent() const override { return _inner->paidRequestSent(); }
  void dispose() override;

  // The media record at the end of a reply: its "type" (when text) and
  // "path". None when the text holds no record with a path.
  struct FoundPath {
    QString path;
    QString type;
  };
  static std::optional<FoundPath> extractPathFromString(const QString &text);
  // A video by its file extension (".mp4", ".mov", ".webm", any case); the
  // folders on the way never decide.
  static bool isVideoPath(const QString &path);
  // A video by its record tag; none when the tag is unknown.
  static std::optional<bool> isVideoType(const QString &type);

private:
  void _handProgressDown();
  static std::optional<QString> _extractPath(const ChatMessage &message);
  QCoro::Task<void> _validateFile(QString path, bool isVideo);
  void _checkStreamedFile(const QString &buffer);

  std::shared_ptr<ApiServiceBase> _inner;
  FalFileValidator _validator;
  std::shared_ptr<FalDownloadManager> _downloadManager;
};

} // namespace orvel
