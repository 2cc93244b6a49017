/*
 * Turns the text of a write-ahead record into a replay plan in two passes. The first pass checks
 * the kind of every member and answers none for a malformed record. The second pass turns a
 * version-1 record whose operation count agrees into a list of writes and deletions. Any other
 * well-formed record gives an empty plan that replays nothing.
 */
#include "services/storage/wal_record.h"

#include "core/json.h"

namespace orvel {

namespace {
// A member written as null counts as absent (encoders write unset fields so).
const Json *member(const Json &record, const char *name) {
  const auto it = record.find(name);
  return it == record.end() || it->is_null() ? nullptr : &*it;
}

// A float such as "version": 1.5 fails here, so the whole record plans as none rather than as
// discarded.
bool integerOrAbsent(const Json &record, const char *name) {
  const Json *value = member(record, name);
  return !value || value->is_number_integer();
}
} // namespace

std::optional<WalRecord::Plan> WalRecord::plan(const QString &text) {
  const std::optional<Json> record = parseJsonObject(text);
  if (!record) return std::nullopt;
  if (!integerOrAbsent(*record, "version") || !integerOrAbsent(*record, "operationCount")) return std::nullopt;
  const Json *ops = member(*record, "operations");
  const bool hasOps = ops != nullptr;
  if (hasOps && !ops->is_object()) return std::nullopt;
  if (hasOps) {
    for (const auto &[key, op] : ops->items()) {
      if (!op.is_object()) return std::nullopt;
    }
  }

  const Json *version = member(*record, "version");
  // A well-formed record without a version, or with any version but 1, is discarded: it gives an
  // empty Plan with replay false, not none.
  if (!version || *version != 1) return Plan{};
  const Json *count = member(*record, "operationCount");
  // The count is checked only when both it and the operations are present; for example,
  // operationCount 2 with three operations discards the record.
  if (count && hasOps) {
    // Compared as unsigned so a negative count can never match.
    if (!count->is_number_unsigned() || count->get<quint64>() != ops->size()) return Plan{};
  }

  Plan plan;
  plan.replay = true;
  // Version 1 with no operations plans replay true with nothing to write.
  if (!hasOps) return plan;
  for (const auto &[key, op] : ops->items()) {
    Operation out{QString::fromStdString(key), std::nullopt};
    const auto value = op.find("value");
    // A missing or null value plans the key's deletion.
    if (value == op.end() || value->is_null()) {
      plan.operations.push_back(std::move(out));
    } else if (value->is_string() || value->is_number() || value->is_boolean()) {
      // Strings, numbers and booleans are written as the text scalarText gives; arrays and objects
      // are written as their JSON text.
      out.value = QString::fromStdString(scalarText(*value));
      plan.operations.push_back(std::move(out));
    } else if (value->is_array() || value->is_object()) {
      out.value = QString::fromStdString(toJsonText(*value));
      plan.operations.push_back(std::move(out));
    }
    // Any other kind is skipped.
  }
  return plan;
}

} // namespace orvel
