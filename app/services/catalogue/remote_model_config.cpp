/*
 * Converts one catalogue model record to and from JSON. Both the service's parameter parser and
 * its cache loader turn each JSON element into a record through fromJson.
 */
#include "services/catalogue/remote_model_config.h"

#include "models/record_reader.h"

namespace orvel {

// Writes every field, default values included, so a record read back from the cache gets nothing
// from fromJson's defaults.
Json RemoteModelConfig::toJson() const {
  Json json = Json::object();
  json["id"] = orvel::toJson(id);
  json["name"] = orvel::toJson(name);
  json["description"] = orvel::toJson(description);
  json["isAvailable"] = isAvailable;
  json["contextWindow"] = contextWindow;
  json["isRecommended"] = isRecommended;
  json["category"] = orvel::toJson(category);
  json["provider"] = orvel::toJson(provider);
  return json;
}

// Each absent key takes the same default as the struct's initialiser. E.g. a record holding only
// an id yields isAvailable true, contextWindow 200000, isRecommended false and category "stable".
RemoteModelConfig RemoteModelConfig::fromJson(const Json &input) {
  const Json &json = record::requireObject(input, "RemoteModelConfig");
  RemoteModelConfig m;
  m.id = record::text(json, "id").value_or(QString());
  m.name = record::text(json, "name").value_or(QString());
  m.description = record::text(json, "description").value_or(QString());
  m.isAvailable = record::boolean(json, "isAvailable").value_or(true);
  m.contextWindow = record::truncatedInteger(json, "contextWindow").value_or(200000);
  m.isRecommended = record::boolean(json, "isRecommended").value_or(false);
  m.category = record::text(json, "category").value_or(QStringLiteral("stable"));
  m.provider = record::text(json, "provider").value_or(QString());
  return m;
}

} // namespace orvel
