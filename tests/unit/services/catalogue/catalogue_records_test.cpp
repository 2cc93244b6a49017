/*
 * Checks how catalogue records are read from JSON and how cache age is judged. Remote model
 * records fill in missing keys with defaults and truncate a fractional context window. Model
 * records require an integral window and compare equal by id alone. The built-in default arrays
 * are parsed in parameter order, and each record is matched to a table row. The cache expiry check
 * is tested on both sides of the six-hour edge.
 */
#include "models/record_type_error.h"
#include "services/catalogue/catalogue_cache.h"
#include "services/catalogue/claude_model.h"
#include "services/catalogue/remote_model_config.h"
#include "services/catalogue/remote_model_config_defaults.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(CatalogueRecordsTest, RemoteModelConfigReadsWithDefaults) {
  // 1000.7 is read as 1000, and the unknown "extra" key is dropped, as the toJson text below
  // shows.
  const auto m = RemoteModelConfig::fromJson(Json::parse(R"({"id":"x","contextWindow":1000.7,"extra":1})"));
  EXPECT_EQ(m.id, QStringLiteral("x"));
  EXPECT_EQ(m.contextWindow, 1000);
  EXPECT_TRUE(m.isAvailable);
  EXPECT_FALSE(m.isRecommended);
  EXPECT_EQ(m.category, QStringLiteral("stable"));
  // toJson writes every field in a fixed order, including the defaulted ones, so toJson and
  // fromJson round-trip.
  EXPECT_EQ(toJsonText(m.toJson()),
            R"({"id":"x","name":"","description":"","isAvailable":true,"contextWindow":1000,"isRecommended":false,)"
            R"("category":"stable","provider":""})");
  EXPECT_EQ(RemoteModelConfig::fromJson(m.toJson()), m);
  // Each wrong JSON type, and a top-level array, throws RecordTypeError rather than falling back
  // to a default.
  for (const char *bad : {R"({"id":1})", R"({"isAvailable":"true"})", R"({"contextWindow":"1"})", "[]"})
    EXPECT_THROW(RemoteModelConfig::fromJson(Json::parse(bad)), RecordTypeError) << bad;
}

// Missing name and window take the defaults "Unknown Model" and 200000. Unlike the remote record
// above, a window of 2.5 throws instead of being truncated.
TEST(CatalogueRecordsTest, ClaudeModelNeedsAnIntegerContextWindow) {
  const auto m = ClaudeModel::fromJson(Json::parse(R"({"id":"c","provider":"claude"})"));
  EXPECT_EQ(m.name, QStringLiteral("Unknown Model"));
  EXPECT_EQ(m.contextWindow, 200000);
  EXPECT_THROW(ClaudeModel::fromJson(Json::parse(R"({"id":"c","contextWindow":2.5})")), RecordTypeError);
  EXPECT_EQ(ClaudeModel::fromJson(m.toJson()), m);
  // The copy differs only in name and still compares equal.
  ClaudeModel other = m;
  other.name = QStringLiteral("other name");
  EXPECT_EQ(other, m); // the same model: equal ids
}

TEST(CatalogueRecordsTest, DefaultsParseInOrder) {
  EXPECT_EQ(RemoteModelConfigDefaults::parameterNames(),
            (QStringList{"claude_models", "openai_models", "gemini_models", "perplexity_models", "fal_models"}));
  const auto values = RemoteModelConfigDefaults::values();
  int total = 0;
  for (const QString &name : RemoteModelConfigDefaults::parameterNames()) {
    const Json array = Json::parse(values.value(name).toStdString());
    ASSERT_TRUE(array.is_array()) << name.toStdString();
    // The comma operator parses each record only to see that it does not throw, then counts it.
    for (const Json &record : array) RemoteModelConfig::fromJson(record), ++total;
  }
  // Five arrays of 1, 1, 3, 3 and 9 records give 17, the number of rows below.
  EXPECT_EQ(total, 1 + 1 + 3 + 3 + 9);

  // Every built-in record: -1 marks a key left out (its reading default).
  struct Row {
    const char *id;
    const char *provider;
    const char *category;
    bool available;
    qint64 context;
    // An int rather than a bool, so the value can also mark an absent key.
    int recommended;
  };
  // Rows follow the parameter order, so row i lines up with the i-th record of the flattened
  // arrays.
  const Row rows[] = {
      {"claude-sonnet-4-6", "claude", "latest", true, 1000000, 1},
      {"gpt-5.4", "openai", "latest", true, 272000, 1},
      {"gemini-2.5-pro", "gemini", "latest", true, 2000000, 1},
      {"gemini-2.5-flash", "gemini", "latest", true, 1000000, -1},
      {"gemini-2.0-flash", "gemini", "stable", false, 1000000, -1},
      {"sonar-pro", "perplexity", "stable", true, 127072, 1},
      {"sonar", "perplexity", "stable", true, 127072, -1},
      {"sonar-reasoning-pro", "perplexity", "stable", true, 127072, -1},
      {"fal-ai/veo3.1", "fal", "video", true, -1, 1},
      {"fal-ai/veo3.1/fast", "fal", "video", true, -1, -1},
      {"fal-ai/sora-2/text-to-video", "fal", "video", true, -1, -1},
      {"fal-ai/sora-2/text-to-video/pro", "fal", "video", true, -1, -1},
      {"fal-ai/bytedance/seedance/v1.5/pro/text-to-video", "fal", "video", true, -1, 1},
      {"fal-ai/gemini-25-flash-image", "falnanob", "image", true, -1, 1},
      {"wan/v2.6/text-to-video", "falwan26", "video", true, -1, 1},
      {"fal-ai/kling-video/v3/standard/text-to-video", "falkling3", "video", true, -1, 1},
      {"fal-ai/kling-video/v3/pro/text-to-video", "falkling3", "video", true, -1, -1},
  };
  std::vector<Json> stored;
  for (const QString &name : RemoteModelConfigDefaults::parameterNames())
    for (const Json &record : Json::parse(values.value(name).toStdString())) stored.push_back(record);
  // ASSERT stops the test before the indexed loop could run past the shorter list.
  ASSERT_EQ(stored.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row &r = rows[i];
    const Json &json = stored[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(json.at("id"), r.id);
    EXPECT_EQ(json.at("provider"), r.provider);
    EXPECT_EQ(json.at("category"), r.category);
    EXPECT_EQ(json.at("isAvailable"), r.available);
    // Presence is checked apart from the value, so an explicit key cannot stand in for an omitted
    // one.
    EXPECT_EQ(json.contains("contextWindow"), r.context >= 0);
    if (r.context >= 0) EXPECT_EQ(json.at("contextWindow"), r.context);
    EXPECT_EQ(json.contains("isRecommended"), r.recommended >= 0);
    if (r.recommended >= 0) EXPECT_EQ(json.at("isRecommended"), r.recommended == 1);
    EXPECT_FALSE(json.at("name").get<std::string>().empty());
    EXPECT_FALSE(json.at("description").get<std::string>().empty());
  }
  const Json fal = Json::parse(values.value("fal_models").toStdString());
  EXPECT_FALSE(fal[0].contains("contextWindow"));
  // This record has no isRecommended key, so reading it gives the default false.
  EXPECT_EQ(RemoteModelConfig::fromJson(fal[1]).isRecommended, false);
  EXPECT_EQ(fal[6]["description"], "Best value \u2014 cost-efficient and broadly useful \u00B7 Alibaba");
}

// With six hours = 21,600,000 ms, expiry holds for no timestamp, for anything older than exactly
// six hours, and for any time after now. A timestamp exactly six hours old is still fresh.
TEST(CatalogueRecordsTest, CacheAgeBoundaries) {
  const qint64 now = 1'750'000'000'000;
  const qint64 sixHours = 6 * 3600 * 1000;
  struct Case {
    std::optional<qint64> written;
    bool expired;
  };
  const Case cases[] = {{std::nullopt, true},       {now, false},    {now - sixHours, false},
                        {now - sixHours - 1, true}, {now + 1, true}, {now - 1000, false}};
  for (const Case &c : cases)
    EXPECT_EQ(CatalogueCache::isExpired(c.written, now), c.expired) << (c.written ? *c.written - now : -1);
}

} // namespace
} // namespace orvel
