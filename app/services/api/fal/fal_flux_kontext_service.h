#pragma once
// Edits an earlier generated image by a written instruction through FLUX
// Kontext and answers one AI message per edited image. Made for one edit:
// the application state keeps it while the edit runs (so that a stop can
// cancel it) and disposes it afterwards.
//
//   auto kontext = FalFluxKontextService::create({factory, downloadSlots, documents});
//   QList<ChatMessage> edited = co_await kontext->editImage(url, "make it blue", service, 3.5, 2);
//
// A cancel aborts the submission or status request in flight and ends the
// edit; dispose closes both clients.
#include "core/timers.h"
#include "models/ai_service.h"
#include "models/chat_message.h"
#include "models/media_folders.h"
#include "services/api/fal/fal_download_manager.h"
#include "services/api/fal/fal_http_client.h"
#include "services/api/fal/fal_media_service_context.h"
#include "services/api/fal/media_download_slots.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvel {

class ApiProxyConfig;

class FalFluxKontextService : public std::enable_shared_from_this<FalFluxKontextService> {
public:
  static constexpr const char *kModel = "fal-ai/flux-pro/kontext";
  static constexpr const char *kFolder = media_folders::kKontextEdits;
  static constexpr std::chrono::milliseconds kSubmitTimeout{180'000};
  static constexpr std::chrono::milliseconds kPollDeadline{180'000};
  static constexpr int kMaxPolls = 30;
  static constexpr qint64 kMinImageBytes = 5'120;
  static constexpr const char *kCancelledText = "Image edit cancelled by user";

  // The transport, timers, download slots, documents folder, media hosts
  // and display domain; the base client of the context is not used.
  using Config = FalMediaServiceContext;

  static std::shared_ptr<FalFluxKontextService> create(Config config);

  // The tokens its requests carry (the composition root's); none: no
  // tokens (the default).
  void setProxyConfig(std::shared_ptr<const ApiProxyConfig> proxy);

  // One message per edited image, in the order the service named them.
  QCoro::Task<QList<ChatMessage>> editImage(QString imageUrl, QString instruction, AIService aiService,
                                            std::optional<double> guidanceScale, std::optional<int> numImages);

  // Ends the edit: a submission or status request in flight is aborted on
  // the wire at once (later requests get a fresh client); a download that
  // runs finishes.
  void cancelGeneration();
  bool isGenerationCancelled() const { return _isGenerationCancelled; }
  // Closes the download manager's client, then the service's own.
  void dispose();

  const QString &requestId() const { return _requestId; }
  const QString &documentsDirectory() const { return _config.documentsDirectory; }

  // The "url" of every "images" entry, else "url", else the same in
  // "output", at most three levels down.
  static QStringList extractAllImageUrls(const Json &object, int depth = 0);

private:
  explicit FalFluxKontextService(Config config);

  HttpHeaders _headers() const;
  QString falDomain() const { return _config.falDomain; }
  QCoro::Task<QStringList> _poll(QString requestId);
  QCoro::Task<QString> _downloadEdited(QString url);

  Config _config;
  std::shared_ptr<const ApiProxyConfig> _proxy;
  Timers &_timers;
  std::shared_ptr<FalDownloadManager> _downloadManager;
  std::shared_ptr<FalHttpClient> _httpClient;
  bool _isGenerationCancelled = false;
  QString _requestId;
};

} // namespace orvel
