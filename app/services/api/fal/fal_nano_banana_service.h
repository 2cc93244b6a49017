#pragma once
// Nano Banana (Gemini 2.5 Flash Image) through fal: a new image from a
// prompt, or an edit of the conversation's newest generated image when the
// prompt reads as an instruction rather than a request for a new picture.
// Used inside FalServiceWrapper; the application state also asks it for
// extra image variants through the one-shot request.
#include "models/media_folders.h"
#include "services/api/fal/fal_media_service_base.h"

#include <QString>

#include <optional>

namespace orvel {

class FalNanoBananaService : public FalMediaServiceBase {
public:
  static constexpr const char *kDefaultModel = "fal-ai/gemini-25-flash-image";
  static constexpr const char *kEditModel = "fal-ai/gemini-25-flash-image/edit";
  static constexpr const char *kFolder = media_folders::kNanoBananaImages;
  static constexpr const char *kFilePrefix = "fal_nano_banana_";
  static constexpr std::chrono::milliseconds kRequestTimeout{300'000};
  static constexpr std::chrono::milliseconds kSubmitTimeout{120'000};

  FalNanoBananaService(std::shared_ptr<AIService> service, FalMediaServiceContext context);

  QString baseUrl() const override;
  std::chrono::milliseconds requestTimeout() const override { return kRequestTimeout; }
  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override;
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override;
  // The output of a generation whose download failed, fetched again from
  // url and made the reply the generation makes; nothing is submitted.
  QCoro::Task<ChatMessage> downloadAgain(QString url, QString prompt, QList<ChatMessage> history);

  // The prompt asks for a new image (a phrase, or "draw", "visual" or
  // "design" as a whole word).
  static bool isImageGenerationRequest(const QString &prompt);
  // The newest generated image's address in the history.
  static std::optional<QString> findPriorImageUrl(const QList<ChatMessage> &history);
  // The effective model when it is a Gemini image model, else the default.
  QString falModel() const;

private:
  QCoro::Task<ChatMessage> _generate(QString prompt, QList<ChatMessage> history);
  QCoro::Task<ChatMessage> _downloadReply(QString imageUrl, QString prompt, bool isEdit);
  std::exception_ptr _remapError(std::exception_ptr error) const;
  static QString _imageUrlOf(const Json &status);
};

} // namespace orvel
