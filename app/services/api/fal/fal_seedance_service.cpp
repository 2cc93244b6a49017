/*
 * Sets up the shared FalVideoService for Seedance 1.5 by filling in one FalVideoDescriptor, built
 * in the constructor and handed to the base class. The descriptor gives the record type, storage
 * folder, file prefix, display name and the image mode. It also supplies callbacks: how the model
 * is chosen, how a FalVideoRequest becomes the JSON body, and the lines of the paced stream.
 */
#include "services/api/fal/fal_seedance_service.h"

#include "models/media_folders.h"

namespace orvel {

FalSeedanceService::FalSeedanceService(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

FalVideoDescriptor FalSeedanceService::makeDescriptor() {
  FalVideoDescriptor d;
  d.recordType = QStringLiteral("fal-seedance-video");
  d.folder = media_folders::videoFolder(AIServiceType::falSeedance);
  d.filePrefix = QStringLiteral("fal_seedance_");
  d.displayName = QStringLiteral("Seedance 1.5");
  // A stored model under "fal-ai/bytedance/seedance" is kept, and anything else falls back to the
  // v1.5 pro text-to-video model.
  d.model = [](const FalVideoService &s) {
    const QString m = s.storedModel();
    if (m.startsWith(QLatin1String("fal-ai/bytedance/seedance"))) return m;
    return QStringLiteral("fal-ai/bytedance/seedance/v1.5/pro/text-to-video");
  };
  d.imageModel = [](const QString &model) { return imageModelOf(model, QStringLiteral("Seedance")); };
  d.settings = &FalVideoService::storedSettings;
  d.images = FalVideoDescriptor::Images::startAndEnd;
  // "image_url" is sent only for image-to-video and "end_image_url" only when an end image is set.
  // "delete_video" is always false.
  d.body = [](const FalVideoRequest &r) {
    Json body = Json::object();
    body["prompt"] = r.prompt.toStdString();
    body["resolution"] = r.resolution.toStdString();
    body["aspect_ratio"] = r.aspectRatio.toStdString();
    body["duration"] = r.duration;
    body["generate_audio"] = r.audio;
    body["delete_video"] = false;
    if (r.isImageToVideo()) body["image_url"] = r.startImageUri.toStdString();
    if (r.endImage) body["end_image_url"] = r.endImageUri.toStdString();
    return body;
  };
  d.stream = [](const FalVideoRequest &r, const QString &domain) {
    return standardPlan(QStringLiteral("Generating video with %1 Seedance 1.5...").arg(domain), r.model,
                        QStringLiteral("\n\nResolution: %1 • %2 • %3 seconds • %4")
                            .arg(r.resolution, r.aspectRatio, r.durationText, audioWord(r.audio)),
                        QStringLiteral("\n\nThis may take 1-3 minutes depending on video complexity."), r.prompt);
  };
  return d;
}

} // namespace orvel
