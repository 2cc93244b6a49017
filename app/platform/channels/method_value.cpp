/*
 * Implements string-key lookup in maps and value equality for MethodValue.
 */
#include "platform/channels/method_value.h"

namespace orvel {

const MethodValue *MethodValue::find(QStringView key) const {
  const auto *map = get<MethodMap>();
  if (!map) return nullptr;
  // Linear scan in insertion order that skips non-string keys. The first match wins, and a non-map
  // gives nullptr.
  for (const auto &[entryKey, entryValue] : *map) {
    const auto *text = entryKey.get<QString>();
    if (text && *text == key) return &entryValue;
  }
  return nullptr;
}

// Variant equality: int32 1 and int64 1 are not equal.
bool operator==(const MethodValue &a, const MethodValue &b) { return a._value == b._value; }

} // namespace orvel
