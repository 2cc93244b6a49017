#pragma once
// Small readers for the JSON payloads of streamed events.
#include "core/json.h"

#include <QString>

#include <string_view>

namespace orvel::sse {

// The payload as JSON; a discarded value when it is no JSON (or nests too
// deep, see parseJson).
inline Json parsePayload(std::string_view payload) {
  if (std::optional<Json> value = parseJson(payload)) return std::move(*value);
  return Json(Json::value_t::discarded);
}

// The member under key, or nullptr when absent (or value is no object).
inline const Json *member(const Json &value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

inline bool isAbsent(const Json *value) { return value == nullptr || value->is_null(); }

// The first element of a list, or nullptr.
inline const Json *firstElement(const Json *list) {
  if (!list || !list->is_array() || list->empty()) return nullptr;
  return &(*list)[0];
}

inline QString text(const Json &value) {
  const auto &s = value.get_ref<const std::string &>();
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Trims ASCII white space at both ends.
inline std::string_view trimmed(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

inline constexpr std::string_view kDataPrefix = "data: ";
inline constexpr std::string_view kDone = "[DONE]";

} // namespace orvel::sse
