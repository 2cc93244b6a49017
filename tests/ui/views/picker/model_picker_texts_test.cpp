// The tiles' subtitles and the picker's fixed labels.
#include "orvel_build_settings.h"
#include "views/picker/model_picker_texts.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Pins the subtitle of every service type. Fal-hosted ones carry "via " and the display domain
// from the build settings, so the test follows that setting rather than a fixed name.
TEST(ModelPickerTexts, Subtitles) {
  const QString fal = QStringLiteral("via ") + QLatin1String(build::kFalDisplayDomain);
  const struct {
    AIServiceType type;
    QString text;
  } cases[] = {
      {AIServiceType::chatGPT, "Text generation"},
      {AIServiceType::gemini, "Google's latest AI"},
      {AIServiceType::claude, "Best for coding"},
      {AIServiceType::perplexity, "Sonar · Best for web search"},
      {AIServiceType::gptImage1, "OpenAI · high quality"},
      {AIServiceType::gptImage1Mini, "OpenAI"},
      {AIServiceType::falNanoBanana, "Google · " + fal + " · Gemini-powered image generation"},
      {AIServiceType::falSora2, fal + " · OpenAI"},
      {AIServiceType::falVeo3, fal + " · Google DeepMind"},
      {AIServiceType::falSeedance, fal + " · ByteDance"},
      {AIServiceType::falWan26, fal + " · Alibaba"},
      {AIServiceType::falKling3, fal + " · Kuaishou"},
      {AIServiceType::falHailuo02Ttv, fal + " · MiniMax"},
      {AIServiceType::falHailuo02Itv, fal + " · Animate a photo or blend between two keyframes · MiniMax"},
      {AIServiceType::falHailuo02ProTtv, fal + " · 1080p, higher fidelity · MiniMax"},
      {AIServiceType::falHailuo02ProItv, fal + " · 1080p, premium photo animation · MiniMax"},
  };
  // One case per type: a type added without a case fails here before any subtitle is checked.
  ASSERT_EQ(std::size(cases), std::size_t(kAIServiceTypeCount));
  for (const auto &c : cases) EXPECT_EQ(picker_texts::subtitle(c.type), c.text) << aiServiceTypeName(c.type).toStdString();
  // Perplexity's subtitle contains " · " yet comes as one segment, so segments are not the
  // subtitle split on that sign.
  EXPECT_EQ(picker_texts::subtitleSegments(AIServiceType::perplexity).size(), 1);
}

TEST(ModelPickerTexts, CountsAndDurations) {
  // A count of 1 reads "image" and 3 reads "images"; durations become "<n> seconds" in the given
  // order.
  EXPECT_EQ(picker_texts::variantLinePrefix(1), QStringLiteral("1 image per edit · "));
  EXPECT_EQ(picker_texts::variantLinePrefix(3), QStringLiteral("3 images per edit · "));
  EXPECT_EQ(picker_texts::durationLabels({4, 8, 12, 25}), (QStringList{"4 seconds", "8 seconds", "12 seconds", "25 seconds"}));
  EXPECT_EQ(picker_texts::tierLabel(VideoModelTier::bestValue), QStringLiteral("Best Value"));
  EXPECT_EQ(picker_texts::categoryLabel(AIServiceCategory::imageGeneration), QStringLiteral("Image Generation"));
}

} // namespace
} // namespace orvel
