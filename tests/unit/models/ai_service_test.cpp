/*
 * Pins down the AI service model: the sixteen service types with their stored text forms and fixed
 * indices, the built-in picker list, each type's category, video tier, fal flag, provider key,
 * built-in model id and duration options, reading and writing JSON, and the order of sources that
 * picks a service's effective model. Two small doubles stand in for the Claude model selection and
 * the provider catalogue, so the model rule can be checked with each source set, empty or absent.
 * Most tests are tables, so a change to one type fails on a named row.
 */
#include "models/ai_service.h"
#include "models/claude_model_selection.h"
#include "models/provider_model_catalogue.h"
#include "models/record_type_error.h"

#include <QMap>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Every text parsed here is well-formed JSON.
Json parse(const char *text) { return Json::parse(text); }

TEST(AIServiceTypeTest, StoredFormsMapBackExactly) {
  // Every type must survive a trip through its stored text; one exact stored form and one index
  // are fixed as well, because stored data depends on both.
  for (AIServiceType type : allAIServiceTypes()) EXPECT_EQ(aiServiceTypeFromText(aiServiceTypeToText(type)), type);
  EXPECT_EQ(aiServiceTypeToText(AIServiceType::falSora2), QStringLiteral("AIServiceType.falSora2"));
  EXPECT_EQ(static_cast<int>(AIServiceType::gptImage1Mini), 15);
  // A wrong case, a missing prefix, empty text or a trailing space all fall back to chatGPT
  // instead of failing.
  for (const char *bad : {"AIServiceType.FALSORA2", "falSora2", "", "AIServiceType.falSora2 "})
    EXPECT_EQ(aiServiceTypeFromText(QString::fromLatin1(bad)), AIServiceType::chatGPT) << bad;
}

TEST(AIServiceTest, BuiltInListInPickerOrder) {
  // Picker order is not index order: chatGPT, gemini and claude have indices 0, 1 and 2, yet
  // Claude comes second here, and the two GPT image types, indices 14 and 15, come fifth and
  // sixth.
  const QList<AIService> services = AIService::getAllServices();
  ASSERT_EQ(services.size(), 16);
  struct Row {
    AIServiceType type;
    const char *name;
    quint32 color;
  };
  const Row expected[] = {
      {AIServiceType::chatGPT, "ChatGPT", 0xFFFFFFFF},
      {AIServiceType::claude, "Claude", 0xFFD97757},
      {AIServiceType::gemini, "Gemini", 0xFF458BD6},
      {AIServiceType::perplexity, "Perplexity", 0xFF20808D},
      {AIServiceType::gptImage1, "GPT Image 1", 0xFF10A37F},
      {AIServiceType::gptImage1Mini, "GPT Image 1 Mini", 0xFF10A37F},
      {AIServiceType::falSora2, "Sora 2", 0xFF9333EA},
      {AIServiceType::falVeo3, "Veo 3", 0xFF7C3AED},
      {AIServiceType::falWan26, "Wan 2.6", 0xFF06B6D4},
      {AIServiceType::falKling3, "Kling 3.0", 0xFFFF6B35},
      {AIServiceType::falSeedance, "Seedance 1.5", 0xFFEF4444},
      {AIServiceType::falNanoBanana, "Nano Banana", 0xFFEC4899},
      {AIServiceType::falHailuo02Ttv, "Hailuo 02 \u00B7 Text to Video", 0xFF0EA5E9},
      {AIServiceType::falHailuo02Itv, "Hailuo 02 \u00B7 Image to Video", 0xFF6366F1},
      {AIServiceType::falHailuo02ProTtv, "Hailuo 02 Pro \u00B7 Text to Video", 0xFF0284C7},
      {AIServiceType::falHailuo02ProItv, "Hailuo 02 Pro \u00B7 Image to Video", 0xFF4F46E5},
  };
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(services[i].type(), expected[i].type);
    EXPECT_EQ(services[i].name(), QString::fromUtf8(expected[i].name));
    EXPECT_EQ(services[i].brandColor(), expected[i].color);
    // Built-in entries carry an API key URL but no key, and no stored model, duration or image
    // count.
    EXPECT_FALSE(services[i].apiKeyUrl().isEmpty());
    EXPECT_FALSE(services[i].hasApiKey());
    EXPECT_FALSE(services[i].preferredModelId() || services[i].videoDuration() || services[i].kontextNumImages());
  }
}

TEST(AIServiceTest, CategoriesTiersAndFalFlags) {
  int text = 0, image = 0, video = 0, fal = 0;
  for (AIServiceType type : allAIServiceTypes()) {
    // The switch covers the three categories; the counts checked below, 4 text, 3 image and 9
    // video, add up to all sixteen types.
    switch (AIService::categoryOf(type)) {
    case AIServiceCategory::textGeneration: ++text; break;
    case AIServiceCategory::imageGeneration: ++image; break;
    case AIServiceCategory::videoGeneration: ++video; break;
    }
    // A tier exists exactly for the video types.
    EXPECT_EQ(AIService::videoTierOf(type).has_value(), AIService::categoryOf(type) == AIServiceCategory::videoGeneration);
    if (AIService::isFalType(type)) ++fal;
    const int index = static_cast<int>(type);
    // The fal types are the unbroken index range 4 to 13, which is the ten counted below.
    EXPECT_EQ(AIService::isFalType(type), index >= 4 && index <= 13);
  }
  EXPECT_EQ(text, 4);
  EXPECT_EQ(image, 3);
  EXPECT_EQ(video, 9);
  EXPECT_EQ(fal, 10);
  EXPECT_EQ(AIService::videoTierOf(AIServiceType::falSeedance), VideoModelTier::bestValue);
  EXPECT_EQ(AIService::videoTierOf(AIServiceType::falHailuo02ProItv), VideoModelTier::more);
  EXPECT_EQ(aiServiceCategoryToText(AIServiceCategory::videoGeneration), QStringLiteral("AIServiceCategory.videoGeneration"));
  EXPECT_EQ(videoModelTierToText(VideoModelTier::bestValue), QStringLiteral("VideoModelTier.bestValue"));
}

// Every column of the sixteen types, in index order: what each model sends
// and accepts must not change by accident.
TEST(AIServiceTypeTest, EveryTypeInIndexOrderWithItsCatalogueColumns) {
  using C = AIServiceCategory;
  using T = VideoModelTier;
  struct Row {
    AIServiceType type;
    const char *text;
    C category;
    std::optional<T> tier;
    bool fal;
    const char *providerKey;
    const char *modelId;
    // Text and image types list {8} as their only duration option.
    QList<int> durations;
  };
  // Rows are in index order, since the loop checks each type's index against its row's position;
  // falNanoBanana sits at index 7 between the video types.
  const Row rows[] = {
      {AIServiceType::chatGPT, "chatGPT", C::textGeneration, {}, false, "openai", "gpt-5.4", {8}},
      {AIServiceType::gemini, "gemini", C::textGeneration, {}, false, "gemini", "gemini-2.5-pro", {8}},
      {AIServiceType::claude, "claude", C::textGeneration, {}, false, "claude", "claude-sonnet-4-6", {8}},
      {AIServiceType::perplexity, "perplexity", C::textGeneration, {}, false, "perplexity", "sonar-pro", {8}},
      {AIServiceType::falSora2,
       "falSora2",
       C::videoGeneration,
       T::flagship,
       true,
       "fal",
       "fal-ai/sora-2/text-to-video",
       {4, 8, 12, 25}},
      {AIServiceType::falVeo3, "falVeo3", C::videoGeneration, T::flagship, true, "fal", "fal-ai/veo3.1", {4, 6, 8}},
      {AIServiceType::falSeedance,
       "falSeedance",
       C::videoGeneration,
       T::bestValue,
       true,
       "fal",
       "fal-ai/bytedance/seedance/v1.5/pro/text-to-video",
       {4, 6, 8}},
      {AIServiceType::falNanoBanana,
       "falNanoBanana",
       C::imageGeneration,
       {},
       true,
       "falnanob",
       "fal-ai/gemini-25-flash-image",
       {8}},
      {AIServiceType::falWan26,
       "falWan26",
       C::videoGeneration,
       T::bestValue,
       true,
       "falwan26",
       "wan/v2.6/text-to-video",
       {5, 10, 15}},
      {AIServiceType::falKling3,
       "falKling3",
       C::videoGeneration,
       T::bestValue,
       true,
       "falkling3",
       "fal-ai/kling-video/v3/standard/text-to-video",
       {5, 10, 15}},
      {AIServiceType::falHailuo02Ttv,
       "falHailuo02Ttv",
       C::videoGeneration,
       T::more,
       true,
       "fal",
       "fal-ai/minimax/hailuo-02/standard/text-to-video",
       {6, 10}},
      {AIServiceType::falHailuo02Itv,
       "falHailuo02Itv",
       C::videoGeneration,
       T::more,
       true,
       "fal",
       "fal-ai/minimax/hailuo-02/standard/image-to-video",
       {6, 10}},
      {AIServiceType::falHailuo02ProTtv,
       "falHailuo02ProTtv",
       C::videoGeneration,
       T::more,
       true,
       "fal",
       "fal-ai/minimax/hailuo-02/pro/text-to-video",
       {6, 10}},
      {AIServiceType::falHailuo02ProItv,
       "falHailuo02ProItv",
       C::videoGeneration,
       T::more,
       true,
       "fal",
       "fal-ai/minimax/hailuo-02/pro/image-to-video",
       {6, 10}},
      {AIServiceType::gptImage1, "gptImage1", C::imageGeneration, {}, false, "openai_image", "gpt-image-1.5", {8}},
      {AIServiceType::gptImage1Mini, "gptImage1Mini", C::imageGeneration, {}, false, "openai_image", "gpt-image-1-mini", {8}},
  };
  const auto types = allAIServiceTypes();
  // The size check comes first so that a new type fails here instead of reading past the table.
  ASSERT_EQ(static_cast<std::size_t>(types.size()), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row &r = rows[i];
    SCOPED_TRACE(r.text);
    EXPECT_EQ(types[qsizetype(i)], r.type);
    EXPECT_EQ(static_cast<std::size_t>(r.type), i);
    EXPECT_EQ(aiServiceTypeToText(r.type), QStringLiteral("AIServiceType.") + QLatin1String(r.text));
    EXPECT_EQ(AIService::categoryOf(r.type), r.category);
    EXPECT_EQ(AIService::videoTierOf(r.type), r.tier);
    EXPECT_EQ(AIService::isFalType(r.type), r.fal);
    EXPECT_EQ(AIService::providerKeyOf(r.type), QLatin1String(r.providerKey));
    EXPECT_EQ(AIService::builtInModelIdOf(r.type), QLatin1String(r.modelId));
    EXPECT_EQ(AIService::durationOptionsOf(r.type), r.durations);

    // A service with no stored ids and no model sources must report the built-in model and fall
    // back to its first duration option, e.g. 4 for falSora2 and 6 for the Hailuo types.
    AIService service(r.type, QStringLiteral("x"), QString(), 0);
    EXPECT_EQ(service.getEffectiveModel(), QLatin1String(r.modelId)); // no sources: the built-in id
    EXPECT_EQ(service.getValidDurationOptions(), r.durations);
    EXPECT_EQ(service.getEffectiveVideoDuration(), r.durations.first());
    EXPECT_EQ(service.isVideoService(), r.category == C::videoGeneration);
    EXPECT_EQ(service.isFalService(), r.fal);
  }
}

TEST(AIServiceTest, EffectiveVideoDurationUsesOnlyValidOptions) {
  struct Case {
    AIServiceType type;
    std::optional<int> stored;
    int expected;
  };
  // Traced: falSora2 with 10, which is not in {4,8,12,25}, gives the first option 4; 12 is valid
  // and kept; none stored gives 4; falNanoBanana's 25 is not in {8}, giving 8; falWan26 keeps 15;
  // falHailuo02Ttv's 8 is not in {6,10}, giving 6.
  const Case cases[] = {
      {AIServiceType::falSora2, 10, 4},      {AIServiceType::falSora2, 12, 12}, {AIServiceType::falSora2, std::nullopt, 4},
      {AIServiceType::falNanoBanana, 25, 8}, {AIServiceType::falWan26, 15, 15}, {AIServiceType::falHailuo02Ttv, 8, 6},
  };
  for (const Case &c : cases) {
    AIService service(c.type, QStringLiteral("x"), QString(), 0);
    service.setVideoDuration(c.stored);
    EXPECT_EQ(service.getEffectiveVideoDuration(), c.expected) << aiServiceTypeName(c.type).toStdString();
  }
  EXPECT_EQ(AIService::durationOptionsOf(AIServiceType::falSora2), (QList<int>{4, 8, 12, 25}));
  AIService plain(AIServiceType::falNanoBanana, QStringLiteral("x"), QString(), 0);
  // With nothing stored, the guidance scale is 3.5 and the image count is 1.
  EXPECT_EQ(plain.getEffectiveKontextGuidanceScale(), 3.5);
  EXPECT_EQ(plain.getEffectiveKontextNumImages(), 1);
}

TEST(AIServiceTest, ToJsonWritesTwelveKeysInOrderWithoutApiKey) {
  // The key is read from JSON, so hasApiKey is true, yet it must not be written back.
  const AIService read = AIService::fromJson(parse(
      R"({"type":"AIServiceType.falVeo3","name":"Veo 3","apiKeyUrl":"u","brandColor":4286331629,"apiKey":"secret",
          "videoDuration":6,"kontextGuidanceScale":3})"));
  EXPECT_TRUE(read.hasApiKey());
  const Json json = read.toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // Always twelve keys in this fixed order; unset optional fields are written as null, and the
  // guidance scale read as the integer 3 is written as 3.0.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "name", "apiKeyUrl", "brandColor", "preferredModelId", "fallbackModelId",
                                            "videoDuration", "videoResolution", "videoAspectRatio", "videoAudio",
                                            "kontextGuidanceScale", "kontextNumImages"}));
  EXPECT_EQ(toJsonText(json), R"({"type":"AIServiceType.falVeo3","name":"Veo 3","apiKeyUrl":"u","brandColor":4286331629,)"
                              R"("preferredModelId":null,"fallbackModelId":null,"videoDuration":6,"videoResolution":null,)"
                              R"("videoAspectRatio":null,"videoAudio":null,"kontextGuidanceScale":3.0,"kontextNumImages":null})");
  // Reading the written JSON and writing it again gives the same JSON.
  EXPECT_EQ(AIService::fromJson(json).toJson(), json);
}

TEST(AIServiceTest, FromJsonToleratesAndClamps) {
  struct Case {
    const char *json;
    std::function<void(const AIService &)> check;
  };
  // An unknown type or missing keys fall back to chatGPT, an empty name and the color 0xFFFFFFFF.
  // The decimal string 4294901760 equals 0xFFFF0000, and a hex string is accepted; -1, 12.5 and
  // "red" give the default color, while 2^33 gives 0. The guidance scale clamps to 1..10 and the
  // image count to 1..4 (25 to 10, 0.2 to 1, 0 to 1, 9 to 4). Fractions are cut toward zero (2.7
  // to 2, 12.9 to 12), and 1e300 caps at INT_MAX.
  const Case cases[] = {
      {R"({"type":"AIServiceType.nothing","name":"N"})",
       [](const AIService &s) {
         EXPECT_EQ(s.type(), AIServiceType::chatGPT);
         EXPECT_EQ(s.name(), QStringLiteral("N"));
       }},
      {R"({})",
       [](const AIService &s) {
         EXPECT_EQ(s.type(), AIServiceType::chatGPT);
         EXPECT_EQ(s.name(), QString());
         EXPECT_EQ(s.brandColor(), 0xFFFFFFFFu);
       }},
      {R"({"brandColor":"4294901760"})", [](const AIService &s) { EXPECT_EQ(s.brandColor(), 0xFFFF0000u); }},
      {R"({"brandColor":"0xFF00FF00"})", [](const AIService &s) { EXPECT_EQ(s.brandColor(), 0xFF00FF00u); }},
      {R"({"brandColor":-1})", [](const AIService &s) { EXPECT_EQ(s.brandColor(), 0xFFFFFFFFu); }},
      {R"({"brandColor":8589934592})", [](const AIService &s) { EXPECT_EQ(s.brandColor(), 0u); }},
      {R"({"brandColor":12.5})", [](const AIService &s) { EXPECT_EQ(s.brandColor(), 0xFFFFFFFFu); }},
      {R"({"brandColor":"red"})", [](const AIService &s) { EXPECT_EQ(s.brandColor(), 0xFFFFFFFFu); }},
      {R"({"kontextGuidanceScale":25,"kontextNumImages":0})",
       [](const AIService &s) {
         EXPECT_EQ(s.kontextGuidanceScale(), 10.0);
         EXPECT_EQ(s.kontextNumImages(), 1);
       }},
      {R"({"kontextGuidanceScale":0.2,"kontextNumImages":9})",
       [](const AIService &s) {
         EXPECT_EQ(s.kontextGuidanceScale(), 1.0);
         EXPECT_EQ(s.kontextNumImages(), 4);
       }},
      {R"({"kontextNumImages":2.7,"videoDuration":12.9,"videoAudio":true})",
       [](const AIService &s) {
         EXPECT_EQ(s.kontextNumImages(), 2);
         EXPECT_EQ(s.videoDuration(), 12);
         EXPECT_EQ(s.videoAudio(), true);
       }},
      {R"({"videoDuration":1e300})", [](const AIService &s) { EXPECT_EQ(s.videoDuration(), INT_MAX); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    c.check(AIService::fromJson(parse(c.json)));
  }
}

TEST(AIServiceTest, FromJsonFailsOnWrongKinds) {
  // Unlike brandColor, these fields are strict: a number where a string belongs, a string or bool
  // in the wrong slot, a list, or a non-object root all throw RecordTypeError.
  for (const char *json : {R"({"name":5})", R"({"apiKeyUrl":true})", R"({"videoDuration":"8"})", R"({"videoAudio":"yes"})",
                           R"({"kontextGuidanceScale":"3"})", R"({"apiKey":1})", R"({"preferredModelId":[]})", R"([1])"}) {
    EXPECT_THROW(AIService::fromJson(parse(json)), RecordTypeError) << json;
  }
}

// A Claude model selection that always returns the id it was built with, or none.
class FixedClaudeSelection : public ClaudeModelSelection {
public:
  explicit FixedClaudeSelection(std::optional<QString> id) : _id(std::move(id)) {}
  std::optional<QString> selectedModelId() const override { return _id; }

private:
  std::optional<QString> _id;
};

// A catalogue that reports a fixed loaded state; a provider missing from its map gives nullopt.
class FixedCatalogue : public ProviderModelCatalogue {
public:
  FixedCatalogue(bool initialized, QMap<QString, QString> ids) : _initialized(initialized), _ids(std::move(ids)) {}
  bool isInitialized() const override { return _initialized; }
  std::optional<QString> preferredModelIdForProvider(const QString &key) const override {
    if (!_ids.contains(key)) return std::nullopt;
    return _ids.value(key);
  }

private:
  bool _initialized;
  QMap<QString, QString> _ids;
};

TEST(AIServiceTest, EffectiveModelRulesInOrder) {
  const FixedClaudeSelection haiku(QStringLiteral("claude-haiku-4-5-20251001"));
  const FixedClaudeSelection none(std::nullopt);
  const FixedCatalogue loaded(true, {{QStringLiteral("claude"), QStringLiteral("remote-claude")},
                                     {QStringLiteral("openai"), QStringLiteral("remote-gpt")}});
  const FixedCatalogue loading(false, {{QStringLiteral("openai"), QStringLiteral("remote-gpt")}});

  // Builds a service with both model ids set; QString() is an empty id that is still present, not
  // an absent one.
  auto make = [](AIServiceType type, std::optional<QString> preferred, std::optional<QString> fallback) {
    AIService s(type, QStringLiteral("x"), QString(), 0);
    s.setPreferredModelId(std::move(preferred));
    s.setFallbackModelId(std::move(fallback));
    return s;
  };
  struct Case {
    const char *what;
    AIService service;
    const ClaudeModelSelection *claude;
    const ProviderModelCatalogue *remote;
    const char *expected;
  };
  // The order traced: a non-empty preferred id wins; an empty one is skipped; then the Claude
  // selection, used only for the claude type; then the catalogue, used only once it is initialized
  // and only if it lists the provider; then a non-empty fallback; then the built-in id. For
  // example, the chatGPT case with a catalogue still loading ignores its "remote-gpt" and gives
  // "fb".
  const Case cases[] = {
      {"preference wins", make(AIServiceType::claude, QStringLiteral("pref"), std::nullopt), &haiku, &loaded, "pref"},
      {"empty preference skipped", make(AIServiceType::claude, QString(), std::nullopt), &haiku, &loaded,
       "claude-haiku-4-5-20251001"},
      {"no selection: catalogue", make(AIServiceType::claude, std::nullopt, std::nullopt), &none, &loaded, "remote-claude"},
      {"selection only for claude", make(AIServiceType::chatGPT, std::nullopt, std::nullopt), &haiku, &loaded, "remote-gpt"},
      {"catalogue still loading", make(AIServiceType::chatGPT, std::nullopt, QStringLiteral("fb")), nullptr, &loading, "fb"},
      {"provider not listed", make(AIServiceType::gemini, std::nullopt, QStringLiteral("fb")), nullptr, &loaded, "fb"},
      {"no services: fallback", make(AIServiceType::claude, std::nullopt, QStringLiteral("fb")), nullptr, nullptr, "fb"},
      {"no services: built in", make(AIServiceType::claude, std::nullopt, QString()), nullptr, nullptr, "claude-sonnet-4-6"},
      {"built in for a fal type", make(AIServiceType::falKling3, std::nullopt, std::nullopt), nullptr, nullptr,
       "fal-ai/kling-video/v3/standard/text-to-video"},
  };
  // A null pointer means that source is absent, which the rule must treat like a source with no
  // answer.
  for (const Case &c : cases)
    EXPECT_EQ(c.service.getEffectiveModel(c.claude, c.remote), QString::fromLatin1(c.expected)) << c.what;
}

} // namespace
} // namespace orvel
