#pragma once
// The ISO 8601 text of the records' date-times, written and read many
// thousand times per conversation save and load. UTC times are written as
// DateTime::toIso8601String writes them ("...Z"); local times carry their
// UTC offset ("2025-10-26T02:30:00.000+01:00"), so the hour a clock is set
// back reads back exactly. Reading takes both, and the form written before
// (local wall time without offset) as DateTime::parse reads it; a text
// with an offset reads as local time. The local-time offset is looked up
// once per hour of time instead of once per value, and texts in other
// shapes go to DateTime::parse.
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
