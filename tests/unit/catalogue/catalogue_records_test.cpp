/*
 * Checks the catalogue's record types against JSON. RemoteModelConfig fills absent fields with
 * defaults and throws RecordTypeError when a field has the wrong JSON type. ClaudeModel insists on
 * an integral context window and compares by id alone. The built-in defaults parse record by
 * record in a fixed parameter order. CatalogueCache::isExpired draws the six-hour age boundary.
 * Each record test also checks that fromJson(toJson()) gives back an equal value.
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
  // The real 1000.7 is read as 1000, cut and not rounded up. The unknown "extra" key is ignored
  // and does not appear in toJson.
  const auto m = RemoteModelConfig::fromJson(Json::parse(R"({"id":"x","contextWindow":1000.7,"extra":1})"));
  EXPECT_EQ(m.id, QStringLiteral("x"));
  EXPECT_EQ(m.contextWindow, 1000);
  EXPECT_TRUE(m.isAvailable);
  EXPECT_FALSE(m.isRecommended);
  EXPECT_EQ(m.category, QStringLiteral("stable"));
  // toJson writes every field in a fixed order, defaults included, so reordering or dropping a
  // field changes this text.
  EXPECT_EQ(toJsonText(m.toJson()),
            R"({"id":"x","name":"","description":"","isAvailable":true,"contextWindow":1000,"isRecommended":false,)"
            R"("category":"stable","provider":""})");
  EXPECT_EQ(RemoteModelConfig::fromJson(m.toJson()), m);
  // Each bad text has one field of the wrong JSON type, or is an array instead of an object; none
  // of them is coerced.
  for (const char *bad : {R"({"id":1})", R"({"isAvailable":"true"})", R"({"contextWindow":"1"})", "[]"})
    EXPECT_THROW(RemoteModelConfig::fromJson(Json::parse(bad)), RecordTypeError) << bad;
}

TEST(CatalogueRecordsTest, ClaudeModelNeedsAnIntegerContextWindow) {
  const auto m = ClaudeModel::fromJson(Json::parse(R"({"id":"c","provider":"claude"})"));
  EXPECT_EQ(m.name, QStringLiteral("Unknown Model"));
  // An absent contextWindow defaults to 200000 and an absent name to "Unknown Model".
  EXPECT_EQ(m.contextWindow, 200000);
  // Unlike RemoteModelConfig, which cuts 1000.7 to 1000, a fractional window is refused here.
  EXPECT_THROW(ClaudeModel::fromJson(Json::parse(R"({"id":"c","contextWindow":2.5})")), RecordTypeError);
  EXPECT_EQ(ClaudeModel::fromJson(m.toJson()), m);
  ClaudeModel other = m;
  other.name = QStringLiteral("other name");
  // Equality compares ids only, so a renamed copy still equals m.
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
    // The comma operator both parses and counts each record; a record that fails to parse throws
    // and fails the test.
    for (const Json &record : array) RemoteModelConfig::fromJson(record), ++total;
  }
  // One count per parameter in parameterNames order: 17 records in all.
  EXPECT_EQ(total, 1 + 1 + 3 + 3 + 9);
  const Json fal = Json::parse(values.value("fal_models").toStdString());
  // The first fal record has no contextWindow key, and the loop above still parsed it.
  EXPECT_FALSE(fal[0].contains("contextWindow"));
  EXPECT_EQ(RemoteModelConfig::fromJson(fal[1]).isRecommended, false);
  EXPECT_EQ(fal[6]["description"], "Best value \u2014 cost-efficient and broadly useful \u00B7 Alibaba");
}

TEST(CatalogueRecordsTest, CacheAgeBoundaries) {
  const qint64 now = 1'750'000'000'000;
  const qint64 sixHours = 6 * 3600 * 1000;
  struct Case {
    std::optional<qint64> written;
    bool expired;
  };
  // Exactly six hours old is still fresh and one millisecond more is expired. No write time, or
  // one in the future (now + 1), also counts as expired.
  const Case cases[] = {{std::nullopt, true},        {now, false},          {now - sixHours, false},
                        {now - sixHours - 1, true},  {now + 1, true},       {now - 1000, false}};
  for (const Case &c : cases)
    EXPECT_EQ(CatalogueCache::isExpired(c.written, now), c.expired) << (c.written ? *c.written - now : -1);
}

} // namespace
} // namespace orvel
