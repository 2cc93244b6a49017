#include "models/record_time.h"

#include <QDateTime>
#include <QHash>

#include <cstdlib>

namespace orvel {

namespace {

constexpr qint64 kHourMillis = 3'600'000;
constexpr qint64 kDayMillis = 86'400'000;

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
  y -= m <= 2;
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64 &y, unsigned &m, unsigned &d) {
  z += 719468;
  const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = qint64(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Offsets (seconds) of local time, per hour; an hour in which the offset
// changes is not cached.
struct OffsetCache {
  QHash<qint64, int> byUtcHour;
  QHash<qint64, int> byLocalHour;
  void trim(QHash<qint64, int> &map) {
    if (map.size() > 8192) map.clear();
  }
};

OffsetCache &cache() {
  // One per thread: records are encoded and decoded on several at once.
  static thread_local OffsetCache c;
  return c;
}

int offsetAtUtc(qint64 utcMillis) { return QDateTime::fromMSecsSinceEpoch(utcMillis).offsetFromUtc(); }

std::optional<int> localOffsetForUtc(qint64 utcMillis) {
  const qint64 hour = floorDiv(utcMillis, kHourMillis);
  auto &c = cache();
  if (auto it = c.byUtcHour.constFind(hour); it != c.byUtcHour.constEnd()) return *it;
  const int start = offsetAtUtc(hour * kHourMillis);
  const int end = offsetAtUtc(hour * kHourMillis + kHourMillis - 1);
  if (start != end) return std::nullopt;
  c.trim(c.byUtcHour);
  c.byUtcHour.insert(hour, start);
  return start;
}

// The offset for a local wall time given as milliseconds "as if UTC".
std::optional<int> localOffsetForLocal(qint64 localMillis) {
  const qint64 hour = floorDiv(localMillis, kHourMillis);
  auto &c = cache();
  if (auto it = c.byLocalHour.constFind(hour); it != c.byLocalHour.constEnd()) return *it;
  auto offsetOf = [](qint64 wall) -> std::optional<int> {
    const qint64 days = floorDiv(wall, kDayMillis);
    const qint64 ms = wall - days * kDayMillis;
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    const QDateTime local(QDate(int(y), int(m), int(d)), QTime::fromMSecsSinceStartOfDay(int(ms)));
    if (!local.isValid()) return std::nullopt;
    return int((wall - local.toMSecsSinceEpoch()) / 1000);
  };
  // Near an offset change a wall time can be missing or occur twice, and the
  // general reader's choice then is not stable: only hours with one offset
  // from the hour before to the hour after are cached.
  const auto start = offsetOf(hour * kHourMillis);
  for (qint64 at :
       {hour * kHourMillis - kHourMillis, hour * kHourMillis + kHourMillis - 1, hour * kHourMillis + 2 * kHourMillis - 1}) {
    const auto other = offsetOf(at);
    if (!start || !other || *start != *other) return std::nullopt;
  }
  c.trim(c.byLocalHour);
  c.byLocalHour.insert(hour, *start);
  return *start;
}

void put2(char16_t *&p, unsigned v) {
  *p++ = char16_t(u'0' + v / 10);
  *p++ = char16_t(u'0' + v % 10);
}

template <class Char> bool digits(const Char *s, int n, unsigned &out) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    const auto c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  out = v;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.f{1,6}][Z|+HH:MM|-HH:MM]"; none for any other shape.
// A text with a numeric offset is the local form written since times carry
// their offset: it reads as that instant, shown in local time.
template <class Char> std::optional<DateTime> parseFast(const Char *s, qsizetype n) {
  if (n < 19 || n > 33) return std::nullopt;
  unsigned year, month, day, hour, minute, second, fraction = 0;
  if (!digits(s, 4, year) || s[4] != '-' || !digits(s + 5, 2, month) || s[7] != '-' || !digits(s + 8, 2, day) || s[10] != 'T' ||
      !digits(s + 11, 2, hour) || s[13] != ':' || !digits(s + 14, 2, minute) || s[16] != ':' || !digits(s + 17, 2, second))
    return std::nullopt;
  qsizetype i = 19;
  if (i < n && s[i] == '.') {
    const qsizetype start = ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    const int count = int(i - start);
    if (count < 1 || count > 6) return std::nullopt;
    digits(s + start, count, fraction);
    for (int k = count; k < 6; ++k) fraction *= 10;
  }
  bool utc = false;
  std::optional<int> offsetSeconds;
  if (i < n && s[i] == 'Z') {
    utc = true;
    ++i;
  } else if (i < n && (s[i] == '+' || s[i] == '-')) {
    unsigned offHours, offMinutes;
    if (n - i != 6 || !digits(s + i + 1, 2, offHours) || s[i + 3] != ':' || !digits(s + i + 4, 2, offMinutes) || offMinutes > 59)
      return std::nullopt;
    offsetSeconds = (s[i] == '-' ? -1 : 1) * int(offHours * 3600 + offMinutes * 60);
    i += 6;
  }
  if (i != n) return std::nullopt;
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (!QDate::isValid(int(year), int(month), int(day))) return std::nullopt;
  const qint64 wallMillis = daysFromCivil(year, month, day) * kDayMillis + qint64(hour * 3600 + minute * 60 + second) * 1000;
  if (utc) return DateTime::fromMicrosSinceEpoch(wallMillis * 1000 + fraction, true);
  if (offsetSeconds) return DateTime::fromMicrosSinceEpoch((wallMillis - qint64(*offsetSeconds) * 1000) * 1000 + fraction, false);
  // The form written before times carried their offset: local wall time,
  // which is ambiguous in the hour a clock is set back.
  const auto offset = localOffsetForLocal(wallMillis);
  if (!offset) return std::nullopt;
  return DateTime::fromMicrosSinceEpoch((wallMillis - qint64(*offset) * 1000) * 1000 + fraction, false);
}

} // namespace

QString RecordTime::toText(const DateTime &time) {
  const qint64 micros = time.microsecondsSinceEpoch();
  const qint64 millis = floorDiv(micros, 1000);
  const unsigned subMicros = unsigned(micros - millis * 1000);
  qint64 wall = millis;
  int offset = 0;
  if (!time.isUtc()) {
    // In an hour whose offset changes, the offset of this very instant.
    offset = localOffsetForUtc(millis).value_or(offsetAtUtc(millis));
    wall += qint64(offset) * 1000;
  }
  const qint64 days = floorDiv(wall, kDayMillis);
  const qint64 ms = wall - days * kDayMillis;
  qint64 y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  if (y < 0 || y > 9999) return time.toIso8601String();

  char16_t buffer[40];
  char16_t *p = buffer;
  put2(p, unsigned(y / 100));
  put2(p, unsigned(y % 100));
  *p++ = u'-';
  put2(p, m);
  *p++ = u'-';
  put2(p, d);
  *p++ = u'T';
  put2(p, unsigned(ms / 3'600'000));
  *p++ = u':';
  put2(p, unsigned(ms / 60'000 % 60));
  *p++ = u':';
  put2(p, unsigned(ms / 1000 % 60));
  *p++ = u'.';
  const unsigned milli = unsigned(ms % 1000);
  *p++ = char16_t(u'0' + milli / 100);
  put2(p, milli % 100);
  if (subMicros != 0) {
    *p++ = char16_t(u'0' + subMicros / 100);
    put2(p, subMicros % 100);
  }
  if (time.isUtc()) {
    *p++ = u'Z';
  } else {
    // Local times carry their offset: a wall time the clock shows twice
    // (when it is set back) still names one instant.
    *p++ = offset < 0 ? u'-' : u'+';
    const unsigned minutes = unsigned(std::abs(offset) / 60);
    put2(p, minutes / 60);
    *p++ = u':';
    put2(p, minutes % 60);
  }
  return QString(reinterpret_cast<const QChar *>(buffer), p - buffer);
}

std::optional<DateTime> RecordTime::parse(const QString &text) {
  if (auto fast = parseFast(text.utf16(), text.size())) return fast;
  return DateTime::parse(text);
}

std::optional<DateTime> RecordTime::parse(std::string_view utf8) {
  if (auto fast = parseFast(utf8.data(), qsizetype(utf8.size()))) return fast;
  return DateTime::parse(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

} // namespace orvel
