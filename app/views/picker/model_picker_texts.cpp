/*
 * Turns category, tier and model-type values into the fixed English texts the picker shows. Each
 * function is a plain switch or string build with no shared state. Subtitles are first built as
 * segment lists, and subtitle joins them, so segments A, B, C read "A · B · C".
 */
#include "views/picker/model_picker_texts.h"

#include "orvel_build_settings.h"

namespace orvel::picker_texts {

QString categoryLabel(AIServiceCategory category) {
  switch (category) {
  case AIServiceCategory::textGeneration: return QStringLiteral("Text Generation");
  case AIServiceCategory::imageGeneration: return QStringLiteral("Image Generation");
  case AIServiceCategory::videoGeneration: return QStringLiteral("Video Generation");
  }
  // Reached only for a value outside the listed enumerators; the caller then gets an empty label.
  return {};
}

QString tierLabel(VideoModelTier tier) {
  switch (tier) {
  case VideoModelTier::flagship: return QStringLiteral("Flagship");
  case VideoModelTier::bestValue: return QStringLiteral("Best Value");
  case VideoModelTier::more: return QStringLiteral("More");
  }
  return {};
}

// Built anew on each call from the domain constant in the build settings; subtitleSegments reads
// it once per call and puts it first in every video-type subtitle below.
QString falAttribution() { return QStringLiteral("via ") + QLatin1String(build::kFalDisplayDomain); }

QStringList subtitleSegments(AIServiceType type) {
  const QString fal = falAttribution();
  switch (type) {
  case AIServiceType::chatGPT: return {QStringLiteral("Text generation")};
  case AIServiceType::gemini: return {QStringLiteral("Google's latest AI")};
  case AIServiceType::claude: return {QStringLiteral("Best for coding")};
  case AIServiceType::perplexity: return {QStringLiteral("Sonar · Best for web search")};
  case AIServiceType::gptImage1: return {QStringLiteral("OpenAI"), QStringLiteral("high quality")};
  case AIServiceType::gptImage1Mini: return {QStringLiteral("OpenAI")};
  case AIServiceType::falNanoBanana: return {QStringLiteral("Google"), fal, QStringLiteral("Gemini-powered image generation")};
  case AIServiceType::falSora2: return {fal, QStringLiteral("OpenAI")};
  case AIServiceType::falVeo3: return {fal, QStringLiteral("Google DeepMind")};
  case AIServiceType::falSeedance: return {fal, QStringLiteral("ByteDance")};
  case AIServiceType::falWan26: return {fal, QStringLiteral("Alibaba")};
  case AIServiceType::falKling3: return {fal, QStringLiteral("Kuaishou")};
  case AIServiceType::falHailuo02Ttv: return {fal, QStringLiteral("MiniMax")};
  case AIServiceType::falHailuo02Itv:
    return {fal, QStringLiteral("Animate a photo or blend between two keyframes"), QStringLiteral("MiniMax")};
  case AIServiceType::falHailuo02ProTtv: return {fal, QStringLiteral("1080p, higher fidelity"), QStringLiteral("MiniMax")};
  case AIServiceType::falHailuo02ProItv:
    return {fal, QStringLiteral("1080p, premium photo animation"), QStringLiteral("MiniMax")};
  }
  // An unlisted type gets no segments, so subtitle then returns an empty string.
  return {};
}

// A single segment comes back unchanged, with no separator added.
QString subtitle(AIServiceType type) { return subtitleSegments(type).join(QStringLiteral(" · ")); }

QStringList durationLabels(const QList<int> &seconds) {
  QStringList labels;
  // Labels keep the order and count of seconds, so an index into the labels is also an index into
  // the list it came from.
  for (int s : seconds) labels << QString::number(s) + QStringLiteral(" seconds");
  return labels;
}

// Only n == 1 is singular; 0 and 2 both take " images", and 3 gives "3 images".
QString imageCount(int n) { return QString::number(n) + (n == 1 ? QStringLiteral(" image") : QStringLiteral(" images")); }

// With 2 this gives "2 images per edit · ", ending in the separator.
QString variantLinePrefix(int n) { return imageCount(n) + QStringLiteral(" per edit · "); }

} // namespace orvel::picker_texts
