/*
 * Tests DateTime conversion between microseconds since the epoch and ISO 8601 text. Writing always
 * gives three fraction digits, six when there is a sub-millisecond part, and adds Z for UTC.
 * Parsing accepts extended and basic forms, offsets, a space separator and partial times. It
 * refuses out-of-range fields and trailing text. Each written text parses back to an equal value
 * of the same zone kind.
 */
#include "core/date_time.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

using namespace orvel;

TEST(DateTime, WritesMillisecondsAndMicrosecondsOnlyWhenSet) {
  const QDateTime local(QDate(2025, 3, 1), QTime(14, 5, 9, 120));
  const qint64 micros = local.toMSecsSinceEpoch() * 1000;
  EXPECT_EQ(DateTime::fromMicrosSinceEpoch(micros).toIso8601String(), "2025-03-01T14:05:09.120");
  EXPECT_EQ(DateTime::fromMicrosSinceEpoch(micros + 457).toIso8601String(), "2025-03-01T14:05:09.120457");
  EXPECT_EQ(DateTime::fromMicrosSinceEpoch(0, true).toIso8601String(), "1970-01-01T00:00:00.000Z");
  // One microsecond before the epoch lands in the previous second as .999999, so negative values
  // floor rather than truncate.
  EXPECT_EQ(DateTime::fromMicrosSinceEpoch(-1, true).toIso8601String(), "1969-12-31T23:59:59.999999Z");
}

TEST(DateTime, ReadsAnyIso8601Text) {
  const qint64 utcNoon = QDateTime(QDate(2024, 1, 15), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch() * 1000;
  const qint64 localNoon = QDateTime(QDate(2024, 1, 15), QTime(12, 0)).toMSecsSinceEpoch() * 1000;
  struct Case {
    const char *text;
    qint64 micros;
    bool utc;
  } cases[] = {
      {"2024-01-15T12:00:00Z", utcNoon, true},
      {"2024-01-15T12:00:00.000Z", utcNoon, true},
      {"2024-01-15T14:30:00+02:30", utcNoon, true},
      {"2024-01-15T07:00-0500", utcNoon, true},
      {"20240115T120000Z", utcNoon, true},
      {"2024-01-15 12:00:00", localNoon, false},
      {"2024-01-15T12:00:00.123456", localNoon + 123456, false},
      {"2024-01-15T12:00:00.1234567", localNoon + 123457, false},
      {"2024-01-15T12", localNoon, false},
      {"2024-01-14T24:00:00Z", utcNoon - 12ll * 3600 * 1'000'000, true},
  };
  for (const auto &c : cases) {
    auto parsed = DateTime::parse(QString::fromLatin1(c.text));
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->microsecondsSinceEpoch(), c.micros) << c.text;
    EXPECT_EQ(parsed->isUtc(), c.utc) << c.text;
  }
  // A bare date reads as local midnight, twelve hours before localNoon.
  const auto date = DateTime::parse("2024-01-15");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->microsecondsSinceEpoch(), localNoon - 12ll * 3600 * 1'000'000);
}

TEST(DateTime, RejectsWhatIsNoDate) {
  // The cases cover month 13, February 30, hour 25, minute 60, offset minutes 99, and text after
  // the zone.
  for (const char *bad : {"", "hello", "2024-13-01", "2024-02-30T00:00:00", "2024-01-01T25:00:00", "2024-01-01T12:60:00",
                          "2024-01-01T12:00:00+05:99", "2024-01-01T12:00:00Zjunk"})
    EXPECT_FALSE(DateTime::parse(QString::fromLatin1(bad))) << bad;
}

TEST(DateTime, RoundTripsItsOwnText) {
  // The values are the epoch and times with and without a sub-millisecond part, so both fraction
  // widths must round-trip.
  for (qint64 micros : {0ll, 1'740'000'000'123'456ll, 1'740'000'000'123'000ll}) {
    for (bool utc : {false, true}) {
      const auto dt = DateTime::fromMicrosSinceEpoch(micros, utc);
      auto back = DateTime::parse(dt.toIso8601String());
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, dt);
      EXPECT_EQ(back->isUtc(), utc);
    }
  }
}
