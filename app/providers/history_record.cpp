/*
 * Turns a stored conversations record into what the store takes, and writes the merge marks back
 * as one JSON member. HistoryRecord::of sorts each entry: the marks member is parsed by
 * HistoryMarks::of, keys naming no known model type are carried with their text unchanged, and
 * known types become lists. member() writes the same fields HistoryMarks::of reads, leaving out
 * empty lists, empty names and a zero sequence.
 */
#include "providers/history_record.h"

#include "core/json.h"

#include <QCryptographicHash>

#include <algorithm>
#include <set>

namespace orvel {

std::optional<ConversationsRecord::Member> HistoryMarks::member() const {
  if (isEmpty()) return std::nullopt;
  Json marks = Json::object();
  if (!unsaved.isEmpty()) {
    Json names = Json::array();
    for (const QString &name : unsaved) names.push_back(name.toStdString());
    marks["conv_unsaved"] = std::move(names);
  }
  if (!runs.isEmpty()) {
    Json names = Json::array();
    for (const QString &name : runs) names.push_back(name.toStdString());
    marks["conv_runs"] = std::move(names);
  }
  if (!legacy.isEmpty()) marks["legacy_conversations"] = legacy.toStdString();
  if (!record.isEmpty()) marks["record"] = record.toStdString();
  // A zero sequence is left out, and HistoryMarks::of reads a missing one back as zero.
  if (sequence > 0) marks["sequence"] = sequence;
  return ConversationsRecord::Member{QString::fromLatin1(kMember), QString::fromStdString(toJsonText(marks))};
}

HistoryMarks HistoryMarks::of(const QString &valueText) {
  HistoryMarks marks;
  const std::optional<Json> json = parseJsonObject(valueText);
  // Text that is no JSON object gives empty marks, the same as having no member at all.
  if (!json) return marks;
  const auto text = [&](const char *name) {
    const auto it = json->find(name);
    return it != json->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  };
  const auto list = [&](const char *name) {
    QStringList names;
    const auto it = json->find(name);
    if (it != json->end() && it->is_array())
      for (const Json &item : *it)
        if (item.is_string()) names << QString::fromStdString(item.get<std::string>());
    return names;
  };
  marks.unsaved = list("conv_unsaved");
  marks.runs = list("conv_runs");
  marks.legacy = text("legacy_conversations");
  marks.record = text("record");
  const auto sequence = json->find("sequence");
  // Only an unsigned number counts; a negative or fractional sequence stays at zero.
  if (sequence != json->end() && sequence->is_number_unsigned()) marks.sequence = sequence->get<quint64>();
  return marks;
}

HistoryRecord HistoryRecord::of(ConversationsRecord::Entries entries) {
  HistoryRecord record;
  std::set<AIServiceType> seen;
  for (ConversationsRecord::Entry &entry : entries) {
    // Should the marks member appear twice, the later one replaces the earlier.
    if (entry.key == QLatin1String(HistoryMarks::kMember)) {
      record.marks = HistoryMarks::of(entry.text);
      continue;
    }
    const std::optional<AIServiceType> type = aiServiceTypeNamedBy(entry.key);
    if (!type) {
      record.carried.push_back({entry.key, std::move(entry.text)});
      continue;
    }
    // Checked before the empty test below, so a known type's member that is no list, or a second
    // member of a type, marks the record partly even when it holds no conversations.
    if (!entry.isList || entry.unread > 0 || !seen.insert(*type).second) record.partly = true;
    if (entry.conversations.isEmpty()) continue;
    auto it = std::find_if(record.lists.begin(), record.lists.end(), [&](const auto &p) { return p.first == *type; });
    // A type stored twice: both lists are shown (the record is kept aside).
    if (it != record.lists.end()) it->second.append(std::move(entry.conversations));
    else record.lists.emplace_back(*type, std::move(entry.conversations));
  }
  return record;
}

QString HistoryRecord::hashOf(const QString &text) {
  // The UTF-16 code units are hashed as they lie in memory, two bytes per QChar.
  const QByteArrayView bytes(reinterpret_cast<const char *>(text.constData()), text.size() * qsizetype(sizeof(QChar)));
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace orvel
