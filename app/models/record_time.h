#pragma once
// The ISO 8601 text of the records' date-times, written and read many
// thousand times per conversation save and load. Same results as
// DateTime::toIso8601String and DateTime::parse; the local-time offset is
// looked up once per hour of time instead of once per value, and texts in
// other shapes go to DateTime::parse.
#include "core/date_time.h"

#include <QString>

#include <optional>
#include <string_view>

namespace orvel {

class RecordTime {
public:
  static QString toText(const DateTime &time);
  static std::optional<DateTime> parse(const QString &text);
  static std::optional<DateTime> parse(std::string_view utf8);
};

} // namespace orvel
