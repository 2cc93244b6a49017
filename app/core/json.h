#pragma once
// Records are JSON with their key order kept and integers apart from reals.
#include "core/utf8_text.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string_view>

namespace orvel {

using Json = nlohmann::ordered_json;

// Other encoders write a text cut through a surrogate pair as a lone
// surrogate escape ("\ud83d"), which the parser rejects. The copy returned
// reads every such escape as U+FFFD, as mainstream decoders do; none when the
// text holds no lone surrogate escape (the common case costs one scan).
std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view text);

// Deeper nesting is refused while parsing: copying, dumping and comparing a
// value recurse once per level, so a hostile or broken peer could otherwise
// overflow the stack with a short text of brackets: the bound is
// bounded_json::kMaxDepth (common/bounded_json_builder.h).

// Any JSON value, or none when the text is no JSON or nests deeper than
// bounded_json::kMaxDepth. Lone surrogate escapes read as U+FFFD.
std::optional<Json> parseJson(std::string_view text);
std::optional<Json> parseJson(const QString &text);
// A JSON object, or none for any other kind or no JSON at all.
std::optional<Json> parseJsonObject(std::string_view text);
std::optional<Json> parseJsonObject(const QString &text);

// Compact text without spaces; reals in their shortest round-trip form,
// integers without a point; invalid UTF-8 is replaced, never thrown on.
std::string toJsonText(const Json &value);
QString toJsonQString(const Json &value);

// Text form of a scalar as a store writes it: decimal integers, shortest
// reals, "true"/"false", texts as they are.
std::string scalarText(const Json &value);

// Readers that tolerate a missing key or a wrong kind.
std::optional<QString> jsonString(const Json &object, std::string_view key);
std::optional<bool> jsonBool(const Json &object, std::string_view key);
std::optional<qint64> jsonInt(const Json &object, std::string_view key);
// An integer or a real, as a real.
std::optional<double> jsonNumber(const Json &object, std::string_view key);

// A lone surrogate becomes U+FFFD (see core/utf8_text.h).
inline Json toJson(const QString &text) { return Json(toUtf8String(text)); }
// Keeps a leading U+FEFF (see core/utf8_text.h).
QString toQString(const std::string &text);

} // namespace orvel
