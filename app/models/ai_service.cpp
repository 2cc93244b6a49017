/*
 * Describes the sixteen model types and serialises per-model settings. A fixed table indexed by
 * AIServiceType holds each type's category, video tier, provider key, built-in model id and
 * accepted durations, and the static lookups read from it. getAllServices supplies the display
 * data: name, key page link and brand colour. An instance adds optional per-model choices on top
 * and derives the model id and video length it will actually use. toJson and fromJson carry a
 * record through JSON; fromJson clamps the image options into range and falls back to defaults for
 * a missing type or colour.
 */
#include "models/ai_service.h"

#include "models/claude_model_selection.h"
#include "models/provider_model_catalogue.h"
#include "models/record_reader.h"
#include "models/record_writer.h"
#include "orvel_build_settings.h"

#include <algorithm>
#include <array>

namespace orvel {

namespace {

// One row of the per-type table. Rows that are not video have no tier and a single duration of 8,
// so getEffectiveVideoDuration returns 8 for them.
struct TypeInfo {
  AIServiceCategory category;
  std::optional<VideoModelTier> tier;
  bool fal;
  const char *providerKey;
  const char *modelId;
  std::initializer_list<int> durations;
};

using C = AIServiceCategory;
using T = VideoModelTier;

// Row i describes the enumerator whose value is i, so rows must follow the enum order exactly, not
// the picker order used by getAllServices. Built once on first call.
const std::array<TypeInfo, kAIServiceTypeCount> &typeTable() {
  static const std::array<TypeInfo, kAIServiceTypeCount> table = {{
      {C::textGeneration, std::nullopt, false, "openai", "gpt-5.4", {8}},
      {C::textGeneration, std::nullopt, false, "gemini", "gemini-2.5-pro", {8}},
      {C::textGeneration, std::nullopt, false, "claude", "claude-sonnet-4-6", {8}},
      {C::textGeneration, std::nullopt, false, "perplexity", "sonar-pro", {8}},
      {C::videoGeneration, T::flagship, true, "fal", "fal-ai/sora-2/text-to-video", {4, 8, 12, 25}},
      {C::videoGeneration, T::flagship, true, "fal", "fal-ai/veo3.1", {4, 6, 8}},
      {C::videoGeneration, T::bestValue, true, "fal", "fal-ai/bytedance/seedance/v1.5/pro/text-to-video", {4, 6, 8}},
      {C::imageGeneration, std::nullopt, true, "falnanob", "fal-ai/gemini-25-flash-image", {8}},
      {C::videoGeneration, T::bestValue, true, "falwan26", "wan/v2.6/text-to-video", {5, 10, 15}},
      {C::videoGeneration, T::bestValue, true, "falkling3", "fal-ai/kling-video/v3/standard/text-to-video", {5, 10, 15}},
      {C::videoGeneration, T::more, true, "fal", "fal-ai/minimax/hailuo-02/standard/text-to-video", {6, 10}},
      {C::videoGeneration, T::more, true, "fal", "fal-ai/minimax/hailuo-02/standard/image-to-video", {6, 10}},
      {C::videoGeneration, T::more, true, "fal", "fal-ai/minimax/hailuo-02/pro/text-to-video", {6, 10}},
      {C::videoGeneration, T::more, true, "fal", "fal-ai/minimax/hailuo-02/pro/image-to-video", {6, 10}},
      {C::imageGeneration, std::nullopt, false, "openai_image", "gpt-image-1.5", {8}},
      {C::imageGeneration, std::nullopt, false, "openai_image", "gpt-image-1-mini", {8}},
  }};
  return table;
}

// No bounds check: the cast enumerator value is used directly as the row index.
const TypeInfo &info(AIServiceType type) { return typeTable()[static_cast<std::size_t>(type)]; }

template <class V> Json optionalValue(const std::optional<V> &value) { return value ? Json(*value) : Json(nullptr); }

// Accepts an unsigned number, a signed number or integer text, and keeps the low 32 bits. For
// example -1 becomes 0xFFFFFFFF and 0x1FF000000 becomes 0xFF000000. A missing key, unparsable text
// or any other kind gives opaque white.
quint32 readBrandColor(const Json &json) {
  constexpr quint32 kWhite = 0xFFFFFFFFu;
  const Json *v = record::find(json, "brandColor");
  if (!v) return kWhite;
  if (v->is_number_unsigned()) return static_cast<quint32>(v->get<quint64>() & 0xFFFFFFFFu);
  if (v->is_number_integer()) return static_cast<quint32>(static_cast<quint64>(v->get<qint64>()) & 0xFFFFFFFFu);
  if (v->is_string()) {
    if (auto parsed = record::parseIntegerText(QString::fromStdString(v->get_ref<const std::string &>())))
      return static_cast<quint32>(static_cast<quint64>(*parsed) & 0xFFFFFFFFu);
  }
  return kWhite;
}

// Narrows to int by clamping rather than wrapping, so 5000000000 becomes INT_MAX.
std::optional<int> toInt(std::optional<qint64> value) {
  if (!value) return std::nullopt;
  return static_cast<int>(std::clamp<qint64>(*value, INT_MIN, INT_MAX));
}

} // namespace

AIService::AIService(AIServiceType type, QString name, QString apiKeyUrl, quint32 brandColor, std::optional<QString> apiKey)
    : _type(type), _name(std::move(name)), _apiKeyUrl(std::move(apiKeyUrl)), _brandColor(brandColor), _apiKey(std::move(apiKey)) {
}

// The order here is the picker order, which differs from the enum order. Every optional setting,
// including the API key, starts absent.
QList<AIService> AIService::getAllServices() {
  const QString openAi = QStringLiteral("https://platform.openai.com/api-keys");
  const QString fal = QStringLiteral("https://%1/dashboard").arg(QLatin1String(build::kFalDisplayDomain));
  using A = AIServiceType;
  return {
      AIService(A::chatGPT, QStringLiteral("ChatGPT"), openAi, 0xFFFFFFFF),
      AIService(A::claude, QStringLiteral("Claude"), QStringLiteral("https://console.anthropic.com/"), 0xFFD97757),
      AIService(A::gemini, QStringLiteral("Gemini"), QStringLiteral("https://aistudio.google.com/app/apikey"), 0xFF458BD6),
      AIService(A::perplexity, QStringLiteral("Perplexity"), QStringLiteral("https://www.perplexity.ai/settings/api"),
                0xFF20808D),
      AIService(A::gptImage1, QStringLiteral("GPT Image 1"), openAi, 0xFF10A37F),
      AIService(A::gptImage1Mini, QStringLiteral("GPT Image 1 Mini"), openAi, 0xFF10A37F),
      AIService(A::falSora2, QStringLiteral("Sora 2"), fal, 0xFF9333EA),
      AIService(A::falVeo3, QStringLiteral("Veo 3"), fal, 0xFF7C3AED),
      AIService(A::falWan26, QStringLiteral("Wan 2.6"), fal, 0xFF06B6D4),
      AIService(A::falKling3, QStringLiteral("Kling 3.0"), fal, 0xFFFF6B35),
      AIService(A::falSeedance, QStringLiteral("Seedance 1.5"), fal, 0xFFEF4444),
      AIService(A::falNanoBanana, QStringLiteral("Nano Banana"), fal, 0xFFEC4899),
      AIService(A::falHailuo02Ttv, QString::fromUtf8("Hailuo 02 \u00B7 Text to Video"), fal, 0xFF0EA5E9),
      AIService(A::falHailuo02Itv, QString::fromUtf8("Hailuo 02 \u00B7 Image to Video"), fal, 0xFF6366F1),
      AIService(A::falHailuo02ProTtv, QString::fromUtf8("Hailuo 02 Pro \u00B7 Text to Video"), fal, 0xFF0284C7),
      AIService(A::falHailuo02ProItv, QString::fromUtf8("Hailuo 02 Pro \u00B7 Image to Video"), fal, 0xFF4F46E5),
  };
}

AIServiceCategory AIService::categoryOf(AIServiceType type) { return info(type).category; }
std::optional<VideoModelTier> AIService::videoTierOf(AIServiceType type) { return info(type).tier; }
bool AIService::isFalType(AIServiceType type) { return info(type).fal; }
QString AIService::providerKeyOf(AIServiceType type) { return QLatin1String(info(type).providerKey); }
QString AIService::builtInModelIdOf(AIServiceType type) { return QLatin1String(info(type).modelId); }
QList<int> AIService::durationOptionsOf(AIServiceType type) { return QList<int>(info(type).durations); }

// Precedence, first match wins: a non-empty preferred id, then the Claude selection (claude type
// only), then the catalogue's choice for this provider once it is initialised, then a non-empty
// fallback id, then the table's built-in id. An empty preferred or fallback string is skipped, not
// returned.
QString AIService::getEffectiveModel(const ClaudeModelSelection *claudeModelService,
                                     const ProviderModelCatalogue *remoteModelConfigService) const {
  if (_preferredModelId && !_preferredModelId->isEmpty()) return *_preferredModelId;
  if (_type == AIServiceType::claude && claudeModelService) {
    if (auto selected = claudeModelService->selectedModelId()) return *selected;
  }
  if (remoteModelConfigService && remoteModelConfigService->isInitialized()) {
    if (auto id = remoteModelConfigService->preferredModelIdForProvider(providerKeyOf(_type))) return *id;
  }
  if (_fallbackModelId && !_fallbackModelId->isEmpty()) return *_fallbackModelId;
  return builtInModelIdOf(_type);
}

// A stored length not in this type's list is ignored. For example 7 for Sora 2, whose options are
// {4, 8, 12, 25}, yields 4. first() relies on every table row listing at least one duration.
int AIService::getEffectiveVideoDuration() const {
  const QList<int> options = getValidDurationOptions();
  if (_videoDuration && options.contains(*_videoDuration)) return *_videoDuration;
  return options.first();
}

// Writes twelve keys with null for absent options. The API key is not written, so a round trip
// leaves apiKey absent. The colour goes out as a non-negative integer, which readBrandColor reads
// back unchanged.
Json AIService::toJson() const {
  record::ObjectWriter json(12);
  json.add("type", record::textValue(aiServiceTypeToText(_type)))
      .add("name", record::textValue(_name))
      .add("apiKeyUrl", record::textValue(_apiKeyUrl))
      .add("brandColor", static_cast<qint64>(_brandColor))
      .add("preferredModelId", record::textValue(_preferredModelId))
      .add("fallbackModelId", record::textValue(_fallbackModelId))
      .add("videoDuration", optionalValue(_videoDuration))
      .add("videoResolution", record::textValue(_videoResolution))
      .add("videoAspectRatio", record::textValue(_videoAspectRatio))
      .add("videoAudio", optionalValue(_videoAudio))
      .add("kontextGuidanceScale", optionalValue(_kontextGuidanceScale))
      .add("kontextNumImages", optionalValue(_kontextNumImages));
  return json.take();
}

AIService AIService::fromJson(const Json &input) {
  const Json &json = record::requireObject(input, "AIService");
  const Json *typeValue = record::find(json, "type");
  // A missing or non-string type becomes chatGPT, and so does unknown text, through
  // aiServiceTypeFromText.
  const AIServiceType type = (typeValue && typeValue->is_string())
                                 ? aiServiceTypeFromText(QString::fromStdString(typeValue->get_ref<const std::string &>()))
                                 : AIServiceType::chatGPT;
  AIService service(type, record::text(json, "name").value_or(QString()), record::text(json, "apiKeyUrl").value_or(QString()),
                    readBrandColor(json), record::text(json, "apiKey"));
  service._preferredModelId = record::text(json, "preferredModelId");
  service._fallbackModelId = record::text(json, "fallbackModelId");
  service._videoDuration = toInt(record::truncatedInteger(json, "videoDuration"));
  service._videoResolution = record::text(json, "videoResolution");
  service._videoAspectRatio = record::text(json, "videoAspectRatio");
  service._videoAudio = record::boolean(json, "videoAudio");
  // Out-of-range stored values are pulled into range rather than rejected: a guidance scale of
  // 12.5 becomes 10, and an image count of 0 becomes 1 or 9 becomes 4.
  if (auto scale = record::number(json, "kontextGuidanceScale")) service._kontextGuidanceScale = std::clamp(*scale, 1.0, 10.0);
  if (auto count = record::truncatedInteger(json, "kontextNumImages"))
    service._kontextNumImages = static_cast<int>(std::clamp<qint64>(*count, 1, 4));
  return service;
}

} // namespace orvel
