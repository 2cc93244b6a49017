/*
 * Supplies the Veo 3 descriptor to the shared video pipeline: the model choice lives in the
 * descriptor's model hook rather than an override, image-to-video uses one fixed model, the body
 * carries the audio setting and prompt enhancement, and timeouts get their own message.
 */
#include "services/api/fal/fal_veo3_service.h"

#include "models/media_folders.h"

namespace orvel {

FalVeo3Service::FalVeo3Service(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

FalVideoDescriptor FalVeo3Service::makeDescriptor() {
  FalVideoDescriptor d;
  d.recordType = QStringLiteral("fal-veo3-video");
  d.folder = media_folders::videoFolder(AIServiceType::falVeo3);
  d.filePrefix = QStringLiteral("fal_veo3_");
  d.displayName = QStringLiteral("Veo 3");
  d.model = [](const FalVideoService &s) {
    const QString m = s.storedModel();
    // A stored Veo id is kept verbatim; any other id containing "fast" picks the fast model, e.g.
    // "veo3-fast" gives "fal-ai/veo3.1/fast", and everything else the standard one.
    if (m.startsWith(QLatin1String("fal-ai/veo"))) return m;
    if (m.contains(QLatin1String("fast"))) return QStringLiteral("fal-ai/veo3.1/fast");
    return QStringLiteral("fal-ai/veo3.1");
  };
  // The text model is ignored, so choosing the fast model does not carry over to image-to-video.
  d.imageModel = [](const QString &) { return QStringLiteral("fal-ai/veo3/image-to-video"); };
  d.settings = &FalVideoService::storedSettings;
  d.images = FalVideoDescriptor::Images::start;
  d.body = [](const FalVideoRequest &r) {
    Json body = Json::object();
    body["prompt"] = r.prompt.toStdString();
    body["aspect_ratio"] = r.aspectRatio.toStdString();
    // durationText holds the duration's digits from storedSettings, so 8 seconds is sent as "8s".
    body["duration"] = (r.durationText + QLatin1Char('s')).toStdString();
    body["resolution"] = r.resolution.toStdString();
    // True when the user never set audio, as storedSettings defaults it.
    body["generate_audio"] = r.audio;
    body["enhance_prompt"] = true;
    body["auto_fix"] = true;
    if (r.isImageToVideo()) body["image_url"] = r.startImageUri.toStdString();
    return body;
  };
  d.stream = [](const FalVideoRequest &r, const QString &domain) {
    return standardPlan(QStringLiteral("Generating video with %1 Veo 3...").arg(domain), r.model,
                        QStringLiteral("\n\nResolution: %1 • %2 • %3 seconds • %4")
                            .arg(r.resolution, r.aspectRatio, r.durationText, audioWord(r.audio)),
                        QStringLiteral("\n\nThis may take 1-3 minutes depending on video complexity."), r.prompt);
  };
  // remapError shows this instead of the default message when the error text contains "timeout".
  d.timeoutText = QStringLiteral("Video generation timeout - try using the fast model");
  return d;
}

} // namespace orvel
