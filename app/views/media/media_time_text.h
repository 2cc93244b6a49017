#pragma once
// The time and speed texts of the video controls.
#include <QString>

namespace orvel {

// "mm:ss", and "h:mm:ss" from one hour up (a clip of 1 h 2 min 3 s reads
// 1:02:03, not 02:03). Negative times read as zero.
QString formatMediaDuration(qint64 milliseconds);

// The shortest decimal form with at least one digit after the point, then
// "x": 0.25x, 1.0x, 1.5x.
QString playbackSpeedText(double speed);

} // namespace orvel
