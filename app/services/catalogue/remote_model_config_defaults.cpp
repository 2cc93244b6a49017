/*
 * Builds the built-in values of the catalogue's five Remote Config parameters. Each provider's
 * models are written as rows, turned into one JSON array and serialised to text, the same form the
 * service parses from remote values. values() and parameterNames() use the same five keys: the
 * service registers values() as defaults and walks parameterNames() when it parses.
 */
#include "services/catalogue/remote_model_config_defaults.h"

#include "core/json.h"

namespace orvel {

namespace {

// A record with the keys given; -1 / nullptr leave a key out.
struct Row {
  const char *id;
  const char *name;
  const char *description;
  bool isAvailable;
  qint64 contextWindow; // -1: absent
  // 1 writes true, any other non-negative value writes false.
  int isRecommended;    // -1: absent
  const char *category;
  const char *provider;
};

// Each row becomes one object. id, name, description, isAvailable, category and provider are set
// on every row, while contextWindow and isRecommended are left out when negative, so the parser's
// defaults apply. E.g. the fal rows carry no contextWindow and read back as 200000.
QString arrayText(std::initializer_list<Row> rows) {
  Json array = Json::array();
  for (const Row &r : rows) {
    Json record = Json::object();
    record["id"] = r.id;
    record["name"] = r.name;
    record["description"] = r.description;
    record["isAvailable"] = r.isAvailable;
    // Any negative window, not only -1, omits the key.
    if (r.contextWindow >= 0) record["contextWindow"] = r.contextWindow;
    if (r.isRecommended >= 0) record["isRecommended"] = r.isRecommended == 1;
    record["category"] = r.category;
    record["provider"] = r.provider;
    array.push_back(std::move(record));
  }
  // The array is returned as text because the parameters hold strings.
  return toJsonQString(array);
}

} // namespace

// The function-local static is built once, on first call, and the reference stays valid for the
// program's life. The service appends each parameter's records in this order, so it also fixes the
// order of providers in the parsed model list.
const QStringList &RemoteModelConfigDefaults::parameterNames() {
  static const QStringList names = {QStringLiteral("claude_models"), QStringLiteral("openai_models"),
                                    QStringLiteral("gemini_models"), QStringLiteral("perplexity_models"),
                                    QStringLiteral("fal_models")};
  return names;
}

// A new map on each call. QMap keeps its keys sorted, so its order differs from parameterNames().
// Every provider key below has a row with isRecommended 1, which preferredModelIdForProvider picks
// over the others.
QMap<QString, QString> RemoteModelConfigDefaults::values() {
  QMap<QString, QString> values;
  values.insert(QStringLiteral("claude_models"), arrayText({{"claude-sonnet-4-6", "Claude Sonnet 4.6",
                                                             "High-performance model with hybrid reasoning and 1M context", true,
                                                             1000000, 1, "latest", "claude"}}));
  values.insert(QStringLiteral("openai_models"),
                arrayText({{"gpt-5.4", "GPT-5.4", "Most advanced model with superior reasoning and 272K context", true, 272000, 1,
                            "latest", "openai"}}));
  // gemini-2.0-flash stays in the list but is unavailable, so getModelsForProvider drops it.
  values.insert(
      QStringLiteral("gemini_models"),
      arrayText({
          {"gemini-2.5-pro", "Gemini 2.5 Pro", "Most capable Gemini model \u2014 2M context, superior reasoning and coding", true,
           2000000, 1, "latest", "gemini"},
          {"gemini-2.5-flash", "Gemini 2.5 Flash", "Fast reasoning model with 1M context \u2014 best value", true, 1000000, -1,
           "latest", "gemini"},
          {"gemini-2.0-flash", "Gemini 2.0 Flash", "Deprecated \u2014 use Gemini 2.5 Flash instead", false, 1000000, -1, "stable",
           "gemini"},
      }));
  values.insert(
      QStringLiteral("perplexity_models"),
      arrayText({
          {"sonar-pro", "Sonar Pro", "Advanced search with grounding for complex queries", true, 127072, 1, "stable",
           "perplexity"},
          {"sonar", "Sonar", "Fast model for general queries with web search", true, 127072, -1, "stable", "perplexity"},
          {"sonar-reasoning-pro", "Sonar Reasoning Pro", "Advanced reasoning model with step-by-step inference", true, 127072, -1,
           "stable", "perplexity"},
      }));
  // The provider keys split the fal rows. "fal" gets five records with veo3.1 as the first
  // recommended. falnanob, falwan26 and falkling3 each get their own list; for falkling3 the
  // standard model is the recommended one.
  values.insert(
      QStringLiteral("fal_models"),
      arrayText({
          {"fal-ai/veo3.1", "Veo 3.1 (FAL)", "Photorealism, physics-aware motion, higher resolution \u00B7 Google DeepMind", true,
           -1, 1, "video", "fal"},
          {"fal-ai/veo3.1/fast", "Veo 3.1 Fast (FAL)", "Faster generation \u00B7 Google DeepMind", true, -1, -1, "video", "fal"},
          {"fal-ai/sora-2/text-to-video", "Sora 2 (FAL)",
           "Cinematic narrative, story coherence, synchronized audio \u00B7 OpenAI", true, -1, -1, "video", "fal"},
          {"fal-ai/sora-2/text-to-video/pro", "Sora 2 Pro (FAL)", "Higher quality cinematic narrative \u00B7 OpenAI", true, -1,
           -1, "video", "fal"},
          {"fal-ai/bytedance/seedance/v1.5/pro/text-to-video", "Seedance 1.5 Pro (FAL)",
           "Great for specialized motion or narrative clips \u00B7 ByteDance", true, -1, 1, "video", "fal"},
          {"fal-ai/gemini-25-flash-image", "Gemini 2.5 Flash Image (FAL)",
           "Google Gemini image generation and editing through FAL", true, -1, 1, "image", "falnanob"},
          {"wan/v2.6/text-to-video", "Wan 2.6 (FAL)", "Best value \u2014 cost-efficient and broadly useful \u00B7 Alibaba", true,
           -1, 1, "video", "falwan26"},
          {"fal-ai/kling-video/v3/standard/text-to-video", "Kling 3.0 Standard (FAL)",
           "Excellent quality for a modest price \u00B7 Kuaishou", true, -1, 1, "video", "falkling3"},
          {"fal-ai/kling-video/v3/pro/text-to-video", "Kling 3.0 Pro (FAL)", "Higher quality cinematic video \u00B7 Kuaishou",
           true, -1, -1, "video", "falkling3"},
      }));
  return values;
}

} // namespace orvel
