/*
 * Supplies the descriptor that makes the shared video pipeline produce Sora 2 videos, and picks
 * the model from the stored id and the video settings. The constructor hands the descriptor to
 * FalVideoService, and the descriptor's model hook calls back into effectiveModel each time a
 * request or base URL is built, so a settings change shows on the next send.
 */
#include "services/api/fal/fal_sora2_service.h"

#include "models/media_folders.h"

namespace orvel {

namespace {
const QString kTextModel = QStringLiteral("fal-ai/sora-2/text-to-video");
const QString kProModel = QStringLiteral("fal-ai/sora-2/text-to-video/pro");
} // namespace

FalSora2Service::FalSora2Service(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

QString FalSora2Service::effectiveModel() const {
  const QString m = storedModel();
  // A stored id that is already a Sora id is used verbatim; otherwise any id containing "pro"
  // picks the pro model, e.g. "sora-pro" gives kProModel.
  if (m.startsWith(QLatin1String("fal-ai/sora"))) return m;
  if (m.contains(QLatin1String("pro"))) return kProModel;
  // An unset resolution counts as "720p", as storedSettings does, so only "1080p" or a duration of
  // exactly 25 seconds forces pro; 720p at 10 seconds gives kTextModel.
  if (service().videoResolution().value_or(QStringLiteral("720p")) == QLatin1String("1080p") ||
      service().getEffectiveVideoDuration() == 25) {
    return kProModel;
  }
  return kTextModel;
}

FalVideoDescriptor FalSora2Service::makeDescriptor() {
  FalVideoDescriptor d;
  d.recordType = QStringLiteral("fal-sora2-video");
  d.folder = media_folders::videoFolder(AIServiceType::falSora2);
  d.filePrefix = QStringLiteral("fal_sora2_");
  d.displayName = QStringLiteral("Sora 2");
  d.model = [](const FalVideoService &s) { return s.effectiveModel(); };
  // Image-to-video always uses this one model, even when request.model is the pro model.
  d.imageModel = [](const QString &) { return QStringLiteral("fal-ai/sora-2/image-to-video"); };
  d.settings = &FalVideoService::storedSettings;
  d.images = FalVideoDescriptor::Images::start;
  d.body = [](const FalVideoRequest &r) {
    Json body = Json::object();
    body["prompt"] = r.prompt.toStdString();
    body["resolution"] = r.resolution.toStdString();
    body["aspect_ratio"] = r.aspectRatio.toStdString();
    // Sent as a number, unlike Veo 3's "8s" and Wan 2.6's digit string.
    body["duration"] = r.duration;
    body["delete_video"] = false;
    // startImageUri is already filled here, because the data URIs are built before _generate calls
    // body.
    if (r.isImageToVideo()) body["image_url"] = r.startImageUri.toStdString();
    return body;
  };
  d.stream = [](const FalVideoRequest &r, const QString &domain) {
    return standardPlan(QStringLiteral("Generating video with %1 Sora 2...").arg(domain), r.model,
                        QStringLiteral("\n\nResolution: %1 • %2 • %3 seconds").arg(r.resolution, r.aspectRatio).arg(r.duration),
                        QStringLiteral("\n\nThis may take 1-3 minutes depending on video complexity."), r.prompt);
  };
  return d;
}

} // namespace orvel
