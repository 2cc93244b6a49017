/*
 * Instance accessors such as category, videoTier and isFalService delegate to static lookups keyed
 * only by the type, so two records of one type always agree on them. The optional fields hold user
 * choices, and the getEffective methods turn them into the values to use, filling defaults. A
 * record built by the constructor carries every option unset until a setter or fromJson fills it.
 */
#pragma once
// One selectable model: its fixed description, the per-model options the
// picker sets, and the provider model identifier and video length derived
// from them.
#include "core/json.h"
#include "models/ai_service_category.h"
#include "models/ai_service_type.h"
#include "models/video_model_tier.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvel {

// Only pointers to these appear here, so their definitions are not needed.
class ClaudeModelSelection;
class ProviderModelCatalogue;

class AIService {
public:
  AIService(AIServiceType type, QString name, QString apiKeyUrl, quint32 brandColor,
            std::optional<QString> apiKey = std::nullopt);

  // The sixteen built-in records in picker order, every option absent.
  static QList<AIService> getAllServices();

  AIServiceType type() const { return _type; }
  const QString &name() const { return _name; }
  const QString &apiKeyUrl() const { return _apiKeyUrl; }
  quint32 brandColor() const { return _brandColor; } // ARGB
  const std::optional<QString> &apiKey() const { return _apiKey; }

  const std::optional<QString> &preferredModelId() const { return _preferredModelId; }
  const std::optional<QString> &fallbackModelId() const { return _fallbackModelId; }
  const std::optional<int> &videoDuration() const { return _videoDuration; }
  const std::optional<QString> &videoResolution() const { return _videoResolution; }
  const std::optional<QString> &videoAspectRatio() const { return _videoAspectRatio; }
  const std::optional<bool> &videoAudio() const { return _videoAudio; }
  const std::optional<double> &kontextGuidanceScale() const { return _kontextGuidanceScale; }
  const std::optional<int> &kontextNumImages() const { return _kontextNumImages; }

  void setPreferredModelId(std::optional<QString> value) { _preferredModelId = std::move(value); }
  void setFallbackModelId(std::optional<QString> value) { _fallbackModelId = std::move(value); }
  void setVideoDuration(std::optional<int> value) { _videoDuration = value; }
  void setVideoResolution(std::optional<QString> value) { _videoResolution = std::move(value); }
  void setVideoAspectRatio(std::optional<QString> value) { _videoAspectRatio = std::move(value); }
  void setVideoAudio(std::optional<bool> value) { _videoAudio = value; }
  void setKontextGuidanceScale(std::optional<double> value) { _kontextGuidanceScale = value; }
  void setKontextNumImages(std::optional<int> value) { _kontextNumImages = value; }

  AIServiceCategory category() const { return categoryOf(_type); }
  std::optional<VideoModelTier> videoTier() const { return videoTierOf(_type); }
  bool isVideoService() const { return category() == AIServiceCategory::videoGeneration; }
  bool isFalService() const { return isFalType(_type); }
  // An empty key string counts as no key.
  bool hasApiKey() const { return _apiKey && !_apiKey->isEmpty(); }

  // The provider model identifier to send. Both sources are optional.
  QString getEffectiveModel(const ClaudeModelSelection *claudeModelService = nullptr,
                            const ProviderModelCatalogue *remoteModelConfigService = nullptr) const;

  // Accepted video lengths in seconds; the first is the default.
  QList<int> getValidDurationOptions() const { return durationOptionsOf(_type); }
  int getEffectiveVideoDuration() const;
  // Unset means 3.5. Setters store any value unclamped; only fromJson clamps to 1 through 10.
  double getEffectiveKontextGuidanceScale() const { return _kontextGuidanceScale.value_or(3.5); }
  // Unset means one image. fromJson clamps stored counts to 1 through 4; the setter does not.
  int getEffectiveKontextNumImages() const { return _kontextNumImages.value_or(1); }

  Json toJson() const;
  // Throws RecordTypeError when a key holds a value of the wrong kind.
  static AIService fromJson(const Json &json);

  static AIServiceCategory categoryOf(AIServiceType type);
  static std::optional<VideoModelTier> videoTierOf(AIServiceType type);
  static bool isFalType(AIServiceType type);
  // "openai", "claude", "fal", ...: how the catalogue names the provider.
  static QString providerKeyOf(AIServiceType type);
  static QString builtInModelIdOf(AIServiceType type);
  static QList<int> durationOptionsOf(AIServiceType type);

  // Compares all thirteen fields, including the API key and every unset option, so records that
  // differ only in one of them are unequal.
  friend bool operator==(const AIService &, const AIService &) = default;

private:
  AIServiceType _type;
  QString _name;
  QString _apiKeyUrl;
  quint32 _brandColor;
  std::optional<QString> _apiKey;
  std::optional<QString> _preferredModelId;
  std::optional<QString> _fallbackModelId;
  std::optional<int> _videoDuration;
  std::optional<QString> _videoResolution;
  std::optional<QString> _videoAspectRatio;
  std::optional<bool> _videoAudio;
  std::optional<double> _kontextGuidanceScale;
  std::optional<int> _kontextNumImages;
};

} // namespace orvel
