#pragma once
// An instant with microseconds, shown in local time or UTC, written as the
// records' ISO 8601 text: "2025-03-01T14:05:09.120" (local, no zone),
// "2025-03-01T14:05:09.120457" when microseconds are set, "...Z" for UTC.
#include <QString>

#include <compare>
#include <optional>

namespace orvel {

class DateTime {
public:
  DateTime() = default;

  static DateTime fromMicrosSinceEpoch(qint64 micros, bool isUtc = false) { return DateTime(micros, isUtc); }
  static DateTime fromMillisSinceEpoch(qint64 millis, bool isUtc = false) { return DateTime(millis * 1000, isUtc); }
  // Now, on the installed clock, in local time.
  static DateTime now();
  // The Unix epoch shown in local time (the readers' fallback).
  static DateTime epochLocal() { return DateTime(0, false); }
  // Any ISO 8601 date or date-time text; a text without zone is local time.
  static std::optional<DateTime> parse(const QString &text);

  qint64 microsecondsSinceEpoch() const { return _micros; }
  qint64 millisecondsSinceEpoch() const;
  bool isUtc() const { return _isUtc; }
  DateTime toUtc() const { return DateTime(_micros, true); }
  DateTime toLocal() const { return DateTime(_micros, false); }
  DateTime addMicros(qint64 micros) const { return DateTime(_micros + micros, _isUtc); }

  QString toIso8601String() const;

  // Instants compare by time alone, as their zone is only a way to show them.
  friend bool operator==(const DateTime &a, const DateTime &b) { return a._micros == b._micros; }
  friend std::strong_ordering operator<=>(const DateTime &a, const DateTime &b) { return a._micros <=> b._micros; }

private:
  DateTime(qint64 micros, bool isUtc) : _micros(micros), _isUtc(isUtc) {}
  qint64 _micros = 0;
  bool _isUtc = false;
};

} // namespace orvel
