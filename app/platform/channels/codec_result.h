#pragma once
// What a decoder or encoder gives back: the value, or why there is none.
#include <QString>

#include <optional>
#include <utility>

namespace orvel {

template <typename T> struct CodecResult {
  std::optional<T> value;
  QString error;

  static CodecResult ok(T v) { return {std::move(v), {}}; }
  static CodecResult failed(QString why) { return {std::nullopt, std::move(why)}; }
  bool isOk() const { return value.has_value(); }
};

} // namespace orvel
