#pragma once
// Short texts for when something happened, counted on a given clock so that
// tests run on virtual time.
#include "core/clock.h"
#include "core/date_time.h"

#include <QString>

namespace orvel {

// "Just now", "5m ago", "3h ago", "Yesterday", "4d ago", or the date as
// day/month/year without leading zeros. Whole units by truncation of the
// elapsed time, so 30 hours back is "Yesterday" across two midnights.
QString formatRelativeTime(const DateTime &time, const Clock &clock);

// The local hour and minute on a 24-hour clock, "09:05".
QString formatClockTime(const DateTime &time);

} // namespace orvel
