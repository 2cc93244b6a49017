#pragma once
// One video generation through fal, shared by every video model: effective
// settings, the images of the conversation, one submission, the status
// loop, the download into the model's folder, the media record and the
// message, the re-mapping of errors and the paced progress stream. Each
// model is a FalVideoDescriptor: its names, models, settings, body and
// stream lines.
#include "models/media_result_record.h"
#include "models/message_attachment.h"
#include "services/api/fal/fal_media_service_base.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orvel {

class FalVideoService;

// What one request is made of, computed at its start.
struct FalVideoRequest {
  QString prompt;
  QString model;    // the text-to-video model (the record's "model")
  int duration = 0; // whole seconds
  QString durationText;
  QString resolution;
  QString aspectRatio;
  bool audio = true;
  std::optional<MessageAttachment> startImage;
  std::optional<MessageAttachment> endImage;
  QString startImageUri;
  QString endImageUri;

  bool isImageToVideo() const { return startImage.has_value(); }
};

// What the progress stream of a request shows.
struct FalVideoStreamPlan {
  QList<FalMediaServiceBase::PacedLine> lines;
  std::chrono::milliseconds sendDelay{500};
  // False: the stream ends after the lines and nothing is sent.
  bool send = true;
  FalMediaServiceBase::ErrorLine errorLine = FalMediaServiceBase::ErrorLine::textForm;
};

struct FalVideoDescriptor {
  enum class Images {
    none,        // never looks at the conversation's images
    start,       // the newest image
    startAndEnd, // the newest, and the second newest as the end frame
  };

  QString recordType;  // "fal-sora2-video"
  QString folder;      // "fal_sora2_videos"
  QString filePrefix;  // "fal_sora2_"
  QString displayName; // "Sora 2", in error messages

  // The text-to-video model of the service's current settings.
  std::function<QString(const FalVideoService &)> model;
  // The model of an image-to-video submission and its status requests
  // (throws StateError when it cannot be derived).
  std::function<QString(const QString &model)> imageModel;
  // Fills duration, durationText, resolution, aspectRatio and audio.
  std::function<void(const AIService &, FalVideoRequest &)> settings;
  Images images = Images::start;
  // Refuses a request without a start image, before anything is sent.
  bool imageRequired = false;
  // Builds the data URIs before the guarded block, so their errors are not re-mapped.
  bool imagesBeforeGuard = false;
  // The submit body, keys in wire order.
  std::function<Json(const FalVideoRequest &)> body;
  // Adjusts the record after the shared fields are filled (which of them
  // are written is the record tag's business).
  std::function<void(const FalVideoRequest &, MediaResultRecord &)> record;
  std::function<FalVideoStreamPlan(const FalVideoRequest &, const QString &falDomain)> stream;

  QString timeoutText; // empty: "Video generation timeout - <domain> may be experiencing high load"
  QString badRequestText = QStringLiteral("Invalid request - check your prompt and parameters");
  bool growOnUnknownStatus = false;
  std::chrono::milliseconds textSubmitTimeout{300'000};
  std::chrono::milliseconds imageSubmitTimeout{600'000};
};

class FalVideoService : public FalMediaServiceBase {
public:
  static constexpr std::chrono::milliseconds kRequestTimeout{900'000};

  FalVideoService(std::shared_ptr<AIService> service, FalMediaServiceContext context, FalVideoDescriptor descriptor);

  // falSubmitUrl of the text-to-video model.
  QString baseUrl() const override;
  std::chrono::milliseconds requestTimeout() const override { return kRequestTimeout; }
  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override;
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override;
  // The output of a generation whose download failed, fetched again from
  // url into the model's folder and made the reply the generation makes;
  // prompt and history are the ones it was sent with. Nothing is submitted
  // (the job was paid for). Fails as the generation's download fails.
  QCoro::Task<ChatMessage> downloadAgain(QString url, QString prompt, QList<ChatMessage> history);

  const FalVideoDescriptor &descriptor() const { return _descriptor; }
  // The request the service would make now (settings and images, no data URIs).
  FalVideoRequest requestFor(const QString &prompt, const QList<ChatMessage> &history) const;
  // The model getter for descriptors: getEffectiveModel with the service's sources.
  QString storedModel() const;

  // The error a failed generation ends with: decided by the HTTP status
  // (the exception's or its "(NNN)" marker) and a "timeout" in the text.
  std::exception_ptr remapError(std::exception_ptr error) const;

  // The lines most members show: the first line, then after 500 ms the
  // model, 300 ms the settings, 300 ms the time line, 500 ms the prompt.
  static FalVideoStreamPlan standardPlan(const QString &first, const QString &model, const QString &settings,
                                         const QString &timeLine, const QString &prompt);
  // Duration from getEffectiveVideoDuration (and its digits), the stored
  // resolution or "720p", aspect ratio or "16:9", audio or true.
  static void storedSettings(const AIService &service, FalVideoRequest &request);
  // "with audio" or "no audio".
  static QString audioWord(bool audio) { return audio ? QStringLiteral("with audio") : QStringLiteral("no audio"); }
  // model with its first "/text-to-video" made "/image-to-video"; a model
  // without one fails with StateError "<name> model "<model>" has no ...".
  static QString imageModelOf(const QString &model, const QString &name);

  // The video address in a completed status, or throws.
  static QString videoUrlOf(const Json &status);

private:
  QCoro::Task<ChatMessage> _generate(FalVideoRequest request);
  QCoro::Task<QString> _downloadVideoFromUrl(QString url, std::function<void(double)> onProgress);
  ChatMessage _replyFor(const FalVideoRequest &request, const QString &path, const QString &url) const;

  FalVideoDescriptor _descriptor;
};

} // namespace orvel
