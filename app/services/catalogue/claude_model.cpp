/*
 * Converts a ClaudeModel to and from a JSON object with all seven keys. fromJson gives each
 * missing key the default the struct declares, so a round trip keeps every field.
 */
#include "services/catalogue/claude_model.h"

#include "models/record_reader.h"

namespace orvel {

Json ClaudeModel::toJson() const {
  Json json = Json::object();
  json["id"] = orvel::toJson(id);
  json["name"] = orvel::toJson(name);
  json["description"] = orvel::toJson(description);
  json["isAvailable"] = isAvailable;
  json["contextWindow"] = contextWindow;
  json["isRecommended"] = isRecommended;
  json["category"] = orvel::toJson(category);
  return json;
}

ClaudeModel ClaudeModel::fromJson(const Json &input) {
  const Json &json = record::requireObject(input, "ClaudeModel");
  ClaudeModel m;
  m.id = record::text(json, "id").value_or(QString());
  // For example, {"id":"x"} yields name "Unknown Model", available, a 200000 context window, not
  // recommended, category "stable".
  m.name = record::text(json, "name").value_or(QStringLiteral("Unknown Model"));
  m.description = record::text(json, "description").value_or(QString());
  m.isAvailable = record::boolean(json, "isAvailable").value_or(true);
  m.contextWindow = record::integer(json, "contextWindow").value_or(200000);
  m.isRecommended = record::boolean(json, "isRecommended").value_or(false);
  m.category = record::text(json, "category").value_or(QStringLiteral("stable"));
  return m;
}

} // namespace orvel
