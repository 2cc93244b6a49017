/*
 * Builds the descriptor that sets up the shared fal video service for Kling 3.0: where the videos
 * go, which model path is used, how the stored settings are normalised, how the request body is
 * built and which progress lines the stream shows.
 */
#include "services/api/fal/fal_kling3_service.h"

#include "models/media_folders.h"

namespace orvel {

FalKling3Service::FalKling3Service(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

FalVideoDescriptor FalKling3Service::makeDescriptor() {
  FalVideoDescriptor d;
  d.recordType = QStringLiteral("fal-kling3-video");
  d.folder = media_folders::videoFolder(AIServiceType::falKling3);
  d.filePrefix = QStringLiteral("fal_kling3_");
  d.displayName = QStringLiteral("Kling 3.0");
  d.model = [](const FalVideoService &s) {
    const QString m = s.storedModel();
    // A stored model keeps its path only under the v3 prefix; any other, including an empty one,
    // falls back to the standard text-to-video path.
    if (m.startsWith(QLatin1String("fal-ai/kling-video/v3"))) return m;
    return QStringLiteral("fal-ai/kling-video/v3/standard/text-to-video");
  };
  d.imageModel = [](const QString &model) { return imageModelOf(model, QStringLiteral("Kling")); };
  d.settings = [](const AIService &service, FalVideoRequest &r) {
    storedSettings(service, r);
    // Durations other than 5, 10 or 15 seconds become 5; e.g. a stored 8 is sent as "5". The body
    // carries the duration as text, so durationText is derived here.
    if (r.duration != 5 && r.duration != 10 && r.duration != 15) r.duration = 5;
    r.durationText = QString::number(r.duration);
    const QStringList ratios{QStringLiteral("16:9"), QStringLiteral("9:16"), QStringLiteral("1:1")};
    // An aspect ratio outside the three listed ones becomes 16:9.
    if (!ratios.contains(r.aspectRatio)) r.aspectRatio = QStringLiteral("16:9");
  };
  d.images = FalVideoDescriptor::Images::startAndEnd;
  d.body = [](const FalVideoRequest &r) {
    Json body = Json::object();
    body["prompt"] = r.prompt.toStdString();
    body["duration"] = r.durationText.toStdString();
    body["aspect_ratio"] = r.aspectRatio.toStdString();
    body["generate_audio"] = r.audio;
    body["cfg_scale"] = 0.5;
    body["negative_prompt"] = "blur, distort, and low quality";
    body["shot_type"] = "customize";
    // The start image goes out only for an image-to-video request, while the end frame is added
    // whenever an end image was given.
    if (r.isImageToVideo()) body["start_image_url"] = r.startImageUri.toStdString();
    if (r.endImage) body["end_image_url"] = r.endImageUri.toStdString();
    return body;
  };
  // The second line reads e.g. "16:9 • 10s • " followed by audioWord's text.
  d.stream = [](const FalVideoRequest &r, const QString &domain) {
    return standardPlan(QStringLiteral("Generating cinematic video with %1 Kling 3.0...").arg(domain), r.model,
                        QStringLiteral("\n\n%1 • %2s • %3").arg(r.aspectRatio, r.durationText, audioWord(r.audio)),
                        QStringLiteral("\n\nThis may take 1-4 minutes depending on duration and complexity."), r.prompt);
  };
  return d;
}

} // namespace orvel
