/*
 * Converts DateTime to and from ISO 8601 text. Writing splits the microseconds into milliseconds
 * and a remainder with floor division. QDateTime supplies the calendar fields in UTC or local
 * time, and three more digits are added only when the remainder is non-zero. Parsing matches one
 * pattern and checks the ranges. It turns hour 24 into the next midnight and shifts by any offset
 * to get UTC microseconds.
 */
#include "core/date_time.h"

#include "core/clock.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace orvel {

namespace {
// Rounds toward negative infinity: floorDiv(-1500, 1000) is -2, not -1, so instants before the
// epoch still leave a remainder in 0..999.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
} // namespace

DateTime DateTime::now() { return DateTime(currentClock().wallMicros(), false); }

qint64 DateTime::millisecondsSinceEpoch() const { return floorDiv(_micros, 1000); }

QString DateTime::toIso8601String() const {
  const qint64 millis = floorDiv(_micros, 1000);
  // For _micros = -1, millis is -1 and micros is 999, so the text ends in "59.999999" on the last
  // second before the epoch.
  const int micros = static_cast<int>(_micros - millis * 1000);
  const QDateTime dt = _isUtc ? QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc()) : QDateTime::fromMSecsSinceEpoch(millis);
  const QDate date = dt.date();
  const QTime time = dt.time();
  const int year = date.year();
  QString yearText;
  // Years outside 0..9999 get a sign and six digits, e.g. year 12345 is written "+012345".
  if (year >= 0 && year <= 9999) yearText = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
  else
    yearText = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
               QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
  QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                     .arg(yearText)
                     .arg(date.month(), 2, 10, QLatin1Char('0'))
                     .arg(date.day(), 2, 10, QLatin1Char('0'))
                     .arg(time.hour(), 2, 10, QLatin1Char('0'))
                     .arg(time.minute(), 2, 10, QLatin1Char('0'))
                     .arg(time.second(), 2, 10, QLatin1Char('0'))
                     .arg(time.msec(), 3, 10, QLatin1Char('0'));
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  if (_isUtc) text += QLatin1Char('Z');
  return text;
}

std::optional<DateTime> DateTime::parse(const QString &input) {
  // Date, optional time (separator T, t or a space), optional fraction of any
  // length (rounded to microseconds), optional Z or numeric offset.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[Tt ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s?([zZ]|[-+]\d\d(?::?\d\d)?)?)?\z)"));
  const QString text = input.trimmed();
  // Texts over 64 characters are refused before matching, long fractions included.
  if (text.size() > 64) return std::nullopt;
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;

  const int year = m.captured(1).toInt();
  const int month = m.captured(2).toInt();
  const int day = m.captured(3).toInt();
  const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
  const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  qint64 fractionMicros = 0;
  if (!m.captured(7).isEmpty()) {
    QString digits = m.captured(7);
    // Round the fraction to microseconds; the seventh digit decides.
    const bool roundUp = digits.size() > 6 && digits.at(6) >= QLatin1Char('5');
    digits = digits.left(6).leftJustified(6, QLatin1Char('0'));
    fractionMicros = digits.toLongLong() + (roundUp ? 1 : 0);
  }
  // The day is left to QDate, which rejects e.g. February 30; hour 24 is allowed only as the exact
  // end of a day.
  if (month < 1 || month > 12 || hour > 24 || minute > 59 || second > 59) return std::nullopt;
  if (hour == 24 && (minute != 0 || second != 0 || fractionMicros != 0)) return std::nullopt;
  QDate date(year, month, day);
  if (!date.isValid()) return std::nullopt;
  int hourOfDay = hour;
  if (hourOfDay == 24) { // end of day: the next midnight
    date = date.addDays(1);
    hourOfDay = 0;
  }

  const QString zone = m.captured(8);
  const bool hasZone = !zone.isEmpty();
  const QTime time(hourOfDay, minute, second);
  // With a zone, the wall time is read as UTC first and the offset is subtracted below; without
  // one, it is read in local time.
  const QDateTime base = hasZone ? QDateTime(date, time, QTimeZone::utc()) : QDateTime(date, time);
  if (!base.isValid()) return std::nullopt;
  qint64 micros = base.toMSecsSinceEpoch() * 1000 + fractionMicros;
  if (hasZone && zone.compare(QLatin1String("z"), Qt::CaseInsensitive) != 0) {
    const int sign = zone.at(0) == QLatin1Char('-') ? -1 : 1;
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int offHours = digits.left(2).toInt();
    const int offMinutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (offMinutes > 59) return std::nullopt;
    // Example: "10:00+02:00" reads as 10:00 UTC and loses two hours, giving 08:00 UTC; a minus
    // offset adds instead.
    micros -= sign * (static_cast<qint64>(offHours) * 3600 + offMinutes * 60) * 1'000'000;
  }
  // Any zone, whatever its offset, makes the result print as UTC.
  return DateTime(micros, hasZone);
}

} // namespace orvel
