#include "models/record_time.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvel {
namespace {

// Runs under TZ=Europe/Berlin (see CMakeLists.txt): local offsets change twice a year.
TEST(RecordTimeTest, TextsMatchTheGeneralFormAcrossOffsetChanges) {
  const qint64 start = 1'711'000'000'000'000; // March 2024
  const qint64 step = 17 * 60 * 1'000'000LL + 13'456'789;
  for (qint64 t = start; t < start + 400LL * 86'400'000'000; t += step) {
    for (bool utc : {false, true}) {
      const DateTime time = DateTime::fromMicrosSinceEpoch(t, utc);
      const QString text = RecordTime::toText(time);
      ASSERT_EQ(text, time.toIso8601String()) << t;
      const auto fast = RecordTime::parse(text);
      const auto general = DateTime::parse(text);
      ASSERT_TRUE(fast && general) << text.toStdString();
      ASSERT_EQ(fast->microsecondsSinceEpoch(), general->microsecondsSinceEpoch()) << text.toStdString();
      ASSERT_EQ(fast->isUtc(), general->isUtc());
    }
  }
}

// (A local time that occurs twice is left out: the general reader itself
// may pick either instant.)
TEST(RecordTimeTest, ParsesLikeTheGeneralReader) {
  const char *texts[] = {
      "2025-03-30T02:30:00.000",     // a local time that does not exist here
      "2025-03-01T14:05:09.120457Z", "2025-03-01T14:05:09",
      "2025-03-01T14:05:09.1",       "2025-03-01T14:05:09.1234567", "2025-02-30T00:00:00.000",
      "2025-03-01T24:00:00",         "2025-03-01 14:05:09",         " 2025-03-01T14:05:09.120",
      "2025-03-01T14:05:09+02:00",   "0000-01-01T00:00:00.000",     "+012025-03-01T00:00:00",
      "2025-13-01T00:00:00",         "yesterday",                   "",
  };
  for (const char *text : texts) {
    const auto fast = RecordTime::parse(QString::fromLatin1(text));
    const auto viaUtf8 = RecordTime::parse(std::string_view(text));
    const auto general = DateTime::parse(QString::fromLatin1(text));
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    ASSERT_EQ(viaUtf8.has_value(), general.has_value()) << text;
    if (!general) continue;
    EXPECT_EQ(fast->microsecondsSinceEpoch(), general->microsecondsSinceEpoch()) << text;
    EXPECT_EQ(viaUtf8->microsecondsSinceEpoch(), general->microsecondsSinceEpoch()) << text;
    EXPECT_EQ(fast->isUtc(), general->isUtc()) << text;
  }
}

// Conversations are written and read on worker pools: texts made and read on
// many threads at once, each over hours no other thread has seen, are right.
TEST(RecordTimeTest, TextsAndReadsAgreeOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([k, &mismatches] {
      const qint64 start = 1'600'000'000'000'000 + k * 40'000LL * 3'600'000'000;
      for (int i = 0; i < 20'000; ++i) {
        const DateTime time = DateTime::fromMicrosSinceEpoch(start + i * 3'600'000'000LL + 123'456, false);
        const QString text = RecordTime::toText(time);
        // (Read back only for presence: a local time that occurs twice may
        // read as either instant.)
        if (text != time.toIso8601String() || !RecordTime::parse(text)) ++mismatches[k];
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

} // namespace
} // namespace orvel
