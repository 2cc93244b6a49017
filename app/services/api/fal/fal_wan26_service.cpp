/*
 * Supplies the Wan 2.6 descriptor to the shared video pipeline. Unlike the Sora and Veo
 * descriptors it derives the image-to-video model by rewriting the text model's path, narrows the
 * duration to the values it accepts, turns audio off and sends the duration as text; requests,
 * polling and downloads are otherwise the shared pipeline's.
 */
#include "services/api/fal/fal_wan26_service.h"

#include "models/media_folders.h"

namespace orvel {

FalWan26Service::FalWan26Service(std::shared_ptr<AIService> service, FalMediaServiceContext context)
    : FalVideoService(std::move(service), std::move(context), makeDescriptor()) {}

FalVideoDescriptor FalWan26Service::makeDescriptor() {
  FalVideoDescriptor d;
  d.recordType = QStringLiteral("fal-wan26-video");
  d.folder = media_folders::videoFolder(AIServiceType::falWan26);
  d.filePrefix = QStringLiteral("fal_wan26_");
  d.displayName = QStringLiteral("Wan 2.6");
  d.model = [](const FalVideoService &s) {
    const QString m = s.storedModel();
    // A stored Wan 2.6 id is kept verbatim; a kept id without "/text-to-video" makes every image
    // request fail with StateError in imageModelOf.
    if (m.startsWith(QLatin1String("wan/v2.6"))) return m;
    return QStringLiteral("wan/v2.6/text-to-video");
  };
  // The default model gives "wan/v2.6/image-to-video"; the name only appears in the StateError
  // message.
  d.imageModel = [](const QString &model) { return imageModelOf(model, QStringLiteral("Wan 2.6")); };
  d.settings = [](const AIService &service, FalVideoRequest &r) {
    storedSettings(service, r);
    // Any other duration becomes 5: a stored 8 is sent as "5", while 10 stays 10.
    if (r.duration != 5 && r.duration != 10 && r.duration != 15) r.duration = 5;
    // Rewritten because storedSettings already wrote the old duration's digits.
    r.durationText = QString::number(r.duration);
    // Forced off, so the record always reports no audio; the body has no audio key at all.
    r.audio = false;
  };
  d.images = FalVideoDescriptor::Images::start;
  d.body = [](const FalVideoRequest &r) {
    Json body = Json::object();
    body["prompt"] = r.prompt.toStdString();
    body["resolution"] = r.resolution.toStdString();
    body["aspect_ratio"] = r.aspectRatio.toStdString();
    // The digits as a string, e.g. "10", unlike Sora 2's number.
    body["duration"] = r.durationText.toStdString();
    body["negative_prompt"] = "";
    body["enable_prompt_expansion"] = true;
    body["multi_shots"] = true;
    body["enable_safety_checker"] = true;
    // Only for image-to-video; startImageUri is built before body is called.
    if (r.isImageToVideo()) body["image_url"] = r.startImageUri.toStdString();
    return body;
  };
  d.stream = [](const FalVideoRequest &r, const QString &domain) {
    // The settings line ends with "s" after the digits instead of " seconds", and the time line
    // allows up to 4 minutes.
    return standardPlan(QStringLiteral("Generating video with %1 Wan 2.6...").arg(domain), r.model,
                        QStringLiteral("\n\nResolution: %1 • %2 • %3s").arg(r.resolution, r.aspectRatio, r.durationText),
                        QStringLiteral("\n\nThis may take 1-4 minutes depending on duration and complexity."), r.prompt);
  };
  return d;
}

} // namespace orvel
