/*
 * Turns timestamps into short labels: relative ones measured on the given clock, or local clock
 * times.
 */
#include "views/home/relative_time.h"

#include <QDateTime>

namespace orvel {

namespace {
// Microseconds, matching wallMicros.
constexpr qint64 kMinute = 60LL * 1000 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

QDateTime localDateTime(const DateTime &time) { return QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch()); }
} // namespace

QString formatRelativeTime(const DateTime &time, const Clock &clock) {
  const qint64 elapsed = clock.wallMicros() - time.microsecondsSinceEpoch();
  const qint64 days = elapsed / kDay;
  // For example, 90 minutes elapsed gives 0 days and 1 hour, so "1h ago"; 59 seconds gives "Just
  // now".
  if (days < 1) {
    if (elapsed / kHour >= 1) return QStringLiteral("%1h ago").arg(elapsed / kHour);
    if (elapsed / kMinute >= 1) return QStringLiteral("%1m ago").arg(elapsed / kMinute);
    return QStringLiteral("Just now");
  }
  if (days == 1) return QStringLiteral("Yesterday");
  if (days < 7) return QStringLiteral("%1d ago").arg(days);
  // The local calendar date is used only from seven days back onward.
  const QDate date = localDateTime(time).date();
  return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString formatClockTime(const DateTime &time) {
  const QTime clockTime = localDateTime(time).time();
  return QStringLiteral("%1:%2").arg(clockTime.hour(), 2, 10, QLatin1Char('0')).arg(clockTime.minute(), 2, 10, QLatin1Char('0'));
}

} // namespace orvel
