/*
 * Builds the video descriptor for one of four Hailuo 02 variants from two flags. The flags choose
 * the model path, record type, folder, file prefix, display name and the images read. They also
 * shape the request body, the record fields and the progress lines. Each callback captures the
 * variant, and where needed the model text, by value, so the descriptor stands alone once
 * returned.
 */
#include "services/api/fal/fal_hailuo02_descriptor.h"

#include "models/media_folders.h"

namespace orvel {

namespace {

using namespace std::chrono_literals;

QString fixedModel(FalHailuo02Variant v) {
  // For example, Pro with image-to-video gives "fal-ai/minimax/hailuo-02/pro/image-to-video".
  return QStringLiteral("fal-ai/minimax/hailuo-02/%1/%2")
      .arg(v.pro ? QStringLiteral("pro") : QStringLiteral("standard"),
           v.imageToVideo ? QStringLiteral("image-to-video") : QStringLiteral("text-to-video"));
}

// The resolution sent: standard image-to-video "512P" or "768P", Pro "768P"
// or "1080P"; the standard text-to-video model sends none.
QString requestResolution(FalHailuo02Variant v, const AIService &service) {
  const QString stored = service.videoResolution().value_or(QStringLiteral("720p")).toLower();
  // An unset resolution reads as "720p". Pro turns anything but 768p into 1080P, and standard
  // image-to-video turns anything but 512p into 768P.
  if (v.pro) return stored == QLatin1String("768p") ? QStringLiteral("768P") : QStringLiteral("1080P");
  if (v.imageToVideo) return stored == QLatin1String("512p") ? QStringLiteral("512P") : QStringLiteral("768P");
  return {};
}

} // namespace

FalVideoDescriptor falHailuo02Descriptor(FalHailuo02Variant v) {
  const QString model = fixedModel(v);
  // For example, Pro text-to-video gives "hailuo02pro_ttv" and standard image-to-video gives
  // "hailuo02_itv".
  const QString tag =
      QStringLiteral("hailuo02%1_%2")
          .arg(v.pro ? QStringLiteral("pro") : QString(), v.imageToVideo ? QStringLiteral("itv") : QStringLiteral("ttv"));
  FalVideoDescriptor d;
  d.recordType = QStringLiteral("fal-") + QString(tag).replace(QLatin1Char('_'), QLatin1Char('-')) + QStringLiteral("-video");
  d.folder =
      media_folders::videoFolder(v.pro ? (v.imageToVideo ? AIServiceType::falHailuo02ProItv : AIServiceType::falHailuo02ProTtv)
                                       : (v.imageToVideo ? AIServiceType::falHailuo02Itv : AIServiceType::falHailuo02Ttv));
  d.filePrefix = QStringLiteral("fal_") + tag + QLatin1Char('_');
  d.displayName = v.pro ? (v.imageToVideo ? QStringLiteral("Hailuo 02 Pro ITV") : QStringLiteral("Hailuo 02 Pro TTV"))
                        : (v.imageToVideo ? QStringLiteral("Hailuo 02 ITV") : QStringLiteral("Hailuo 02"));
  // Both callbacks ignore their argument and always name the one fixed model.
  d.model = [model](const FalVideoService &) { return model; };
  d.imageModel = [model](const QString &) { return model; };
  d.settings = [v](const AIService &service, FalVideoRequest &r) {
    const int stored = service.getEffectiveVideoDuration();
    // Only 6 and 10 pass; a stored 8 becomes 6.
    r.duration = (stored == 6 || stored == 10) ? stored : 6;
    r.durationText = QString::number(r.duration);
    r.resolution = requestResolution(v, service);
    r.aspectRatio = QStringLiteral("16:9");
    r.audio = false;
  };
  // Standard text-to-video reads no image, both image-to-video models read a start and end image,
  // and Pro text-to-video reads only a start image.
  d.images = !v.pro && !v.imageToVideo ? FalVideoDescriptor::Images::none
             : v.imageToVideo          ? FalVideoDescriptor::Images::startAndEnd
                                       : FalVideoDescriptor::Images::start;
  d.imageRequired = v.imageToVideo;
  d.imagesBeforeGuard = true;
  d.body = [v](const FalVideoRequest &r) {
    Json body = Json::object();
    body["prompt"] = r.prompt.toStdString();
    if (v.imageToVideo) body["image_url"] = r.startImageUri.toStdString();
    body["duration"] = r.durationText.toStdString();
    // Standard text-to-video has an empty resolution, so it sends none.
    if (!r.resolution.isEmpty()) body["resolution"] = r.resolution.toStdString();
    body["prompt_optimizer"] = true;
    if (v.imageToVideo && r.endImage) body["end_image_url"] = r.endImageUri.toStdString();
    // For text-to-video, an attached start image is sent as the first frame.
    if (!v.imageToVideo && r.startImage) body["first_frame_image"] = r.startImageUri.toStdString();
    return body;
  };
  d.record = [v](const FalVideoRequest &, MediaResultRecord &record) {
    record.resolution = v.pro ? QStringLiteral("1080p") : QStringLiteral("768p");
    record.aspectRatio = QStringLiteral("16:9");
    record.hasAudio = false;
  };
  d.stream = [v, model](const FalVideoRequest &r, const QString &domain) {
    FalVideoStreamPlan plan;
    const QString edition = v.pro ? QStringLiteral("Pro") : QStringLiteral("Standard");
    const QString timeLine = QStringLiteral("\n\nThis may take 1-3 minutes depending on server load.");
    // The settings line shows 1080p or 768p for image-to-video, by edition. For text-to-video, Pro
    // shows the sent resolution in lower case and standard shows 768p.
    const QString shownResolution = v.pro ? r.resolution.toLower() : QStringLiteral("768p");
    const QString settings =
        QStringLiteral("\n\n16:9 • %1s • %2")
            .arg(r.durationText, v.imageToVideo ? (v.pro ? QStringLiteral("1080p") : QStringLiteral("768p")) : shownResolution);
    plan.errorLine = v.pro || v.imageToVideo ? FalMediaServiceBase::ErrorLine::withoutExceptionPrefix
                                             : FalMediaServiceBase::ErrorLine::textForm;
    plan.sendDelay = 500ms;
    if (!v.imageToVideo) {
      plan.lines = {{0ms, QStringLiteral("Generating video with %1 Hailuo 02 %2...").arg(domain, edition)},
                    {500ms, QStringLiteral("\n\nModel: ") + model},
                    {300ms, settings}};
      if (!v.pro) {
        plan.lines.append({300ms, timeLine});
      } else {
        // Pro text-to-video names the first frame, then shows the time line with no delay.
        if (r.startImage) plan.lines.append({300ms, QStringLiteral("\n\nFirst frame: ") + r.startImage->fileName});
        plan.lines.append({0ms, timeLine});
      }
      plan.lines.append({300ms, QStringLiteral("\n\nPrompt: \"") + r.prompt + QLatin1Char('"')});
      return plan;
    }
    plan.lines = {{0ms, QStringLiteral("Generating image-to-video with %1 Hailuo 02 %2...").arg(domain, edition)},
                  {500ms, QStringLiteral("\n\nModel: ") + model}};
    // With no start image, image-to-video shows a warning and sets send to false, so nothing is
    // submitted.
    if (!r.startImage) {
      plan.lines.append(
          {300ms, QStringLiteral("\n\n\u26A0\uFE0F No image attached. Please attach an image to use as the start frame, then "
                                 "type your prompt and send.")});
      plan.send = false;
      return plan;
    }
    plan.lines.append({0ms, settings});
    plan.lines.append({300ms, QStringLiteral("\n\nStart frame: ") + r.startImage->fileName});
    if (r.endImage) plan.lines.append({0ms, QStringLiteral("\nEnd frame: ") + r.endImage->fileName});
    plan.lines.append({300ms, timeLine});
    return plan;
  };
  d.badRequestText = v.imageToVideo ? QStringLiteral("Invalid request - check your prompt and image")
                                    : QStringLiteral("Invalid request - check your prompt and parameters");
  d.growOnUnknownStatus = true;
  d.textSubmitTimeout = 300s;
  // Image-to-video submissions get 600 s; every other submission gets 300 s.
  d.imageSubmitTimeout = v.imageToVideo ? 600s : 300s;
  return d;
}

} // namespace orvel
