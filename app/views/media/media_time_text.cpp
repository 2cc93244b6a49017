/*
 * Formats the video controls' texts: durations truncated to whole seconds, and speeds in their
 * shortest decimal form.
 */
#include "views/media/media_time_text.h"

namespace orvel {

QString formatMediaDuration(qint64 milliseconds) {
  // For example, 3723999 ms gives 3723 s, which is 1 h, 2 min and 3 s and reads "1:02:03"; a
  // negative time reads "00:00".
  const qint64 total = milliseconds > 0 ? milliseconds / 1000 : 0;
  const qint64 hours = total / 3600;
  const qint64 minutes = (total / 60) % 60;
  const qint64 seconds = total % 60;
  const QString minSec = QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minSec : minSec;
}

QString playbackSpeedText(double speed) {
  QString text = QString::number(speed, 'g', 15);
  // The 'g' format gives "1" for 1.0, so ".0" is added; "1.5" and exponent forms are left
  // unchanged.
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
  return text + QLatin1Char('x');
}

} // namespace orvel
