#pragma once
// Building the JSON of records quickly: texts go to UTF-8 in one step, and
// objects take their members in order into a vector reserved up front
// (each record writes each key once).
#include "core/json.h"

#include <QString>

#include <optional>

namespace orvel::record {

Json textValue(const QString &text);
inline Json textValue(const std::optional<QString> &text) { return text ? textValue(*text) : Json(nullptr); }

class ObjectWriter {
public:
  explicit ObjectWriter(std::size_t members) : _json(Json::object()) { _json.get_ref<Json::object_t &>().reserve(members); }
  ObjectWriter &add(const char *key, Json value) {
    _json.get_ref<Json::object_t &>().emplace_back(key, std::move(value));
    return *this;
  }
  Json take() { return std::move(_json); }

private:
  Json _json;
};

} // namespace orvel::record
