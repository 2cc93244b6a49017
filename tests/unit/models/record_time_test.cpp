#include "models/conversations_record.h"
#include "models/record_time.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace orvel {
namespace {

// Runs under TZ=Europe/Berlin (see CMakeLists.txt): local offsets change twice a year.

// A local time's text is the general form of its wall time with its offset.
void expectLocalForm(const DateTime &time, const QString &text) {
  const QString wall = time.toIso8601String();
  ASSERT_TRUE(text.startsWith(wall)) << text.toStdString();
  const int offset = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch()).offsetFromUtc();
  const QString zone = QStringLiteral("%1%2:%3")
                           .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                           .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                           .arg(std::abs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
  ASSERT_EQ(text.mid(wall.size()), zone) << text.toStdString();
}

TEST(RecordTimeTest, TextsReadBackExactlyAcrossOffsetChanges) {
  const qint64 start = 1'711'000'000'000'000; // March 2024
  const qint64 step = 41 * 60 * 1'000'000LL + 13'456'789;
  for (qint64 t = start; t < start + 400LL * 86'400'000'000; t += step) {
    for (bool utc : {false, true}) {
      const DateTime time = DateTime::fromMicrosSinceEpoch(t, utc);
      const QString text = RecordTime::toText(time);
      if (utc) ASSERT_EQ(text, time.toIso8601String()) << t;
      else expectLocalForm(time, text);
      const auto fast = RecordTime::parse(text);
      const auto viaUtf8 = RecordTime::parse(std::string_view(text.toStdString()));
      const auto general = DateTime::parse(text);
      ASSERT_TRUE(fast && viaUtf8 && general) << text.toStdString();
      ASSERT_EQ(fast->microsecondsSinceEpoch(), t) << text.toStdString();
      ASSERT_EQ(viaUtf8->microsecondsSinceEpoch(), t) << text.toStdString();
      ASSERT_EQ(general->microsecondsSinceEpoch(), t) << text.toStdString();
      ASSERT_EQ(fast->isUtc(), utc);
    }
  }
}

// On 2026-10-25 Berlin's clocks go from 03:00 back to 02:00: every wall
// time of that hour names two instants, an hour apart.
TEST(RecordTimeTest, TheHourTheClockIsSetBackReadsBackExactlyAndKeepsItsOrder) {
  const qint64 firstPass = QDateTime(QDate(2026, 10, 25), QTime(0, 30), QTimeZone::utc()).toMSecsSinceEpoch();
  const DateTime earlier = DateTime::fromMillisSinceEpoch(firstPass);           // 02:30 summer time
  const DateTime later = DateTime::fromMillisSinceEpoch(firstPass + 3'600'000); // 02:30 winter time
  ASSERT_EQ(earlier.toIso8601String(), later.toIso8601String()) << "one wall time";
  EXPECT_EQ(RecordTime::toText(earlier), QStringLiteral("2026-10-25T02:30:00.000+02:00"));
  EXPECT_EQ(RecordTime::toText(later), QStringLiteral("2026-10-25T02:30:00.000+01:00"));

  // Two conversations of that hour, through the stored record.
  const Conversation first(QStringLiteral("c1"), QStringLiteral("First"), AIServiceType::claude, earlier, earlier, {}, false);
  const Conversation second(QStringLiteral("c2"), QStringLiteral("Second"), AIServiceType::claude, later, later, {}, false);
  const std::vector<std::pair<AIServiceType, QList<Conversation>>> lists{{AIServiceType::claude, {second, first}}};
  const auto back = ConversationsRecord::fromJsonText(ConversationsRecord::toJsonText(lists));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  QList<Conversation> read = back->at(0).conversations;
  ASSERT_EQ(read.size(), 2);
  EXPECT_EQ(read[0].lastModified().microsecondsSinceEpoch(), later.microsecondsSinceEpoch());
  EXPECT_EQ(read[1].lastModified().microsecondsSinceEpoch(), earlier.microsecondsSinceEpoch());
  EXPECT_EQ(read[0].createdAt(), later);
  EXPECT_EQ(read[1].createdAt(), earlier);
  // Newest first, as the conversation list sorts them.
  std::stable_sort(read.begin(), read.end(),
                   [](const Conversation &a, const Conversation &b) { return b.lastModified() < a.lastModified(); });
  EXPECT_EQ(read[0].id(), QStringLiteral("c2"));
  EXPECT_EQ(read[1].id(), QStringLiteral("c1"));

  // The form written before offsets were: still read (as one of the two).
  const auto old = RecordTime::parse(QStringLiteral("2026-10-25T02:30:00.000"));
  ASSERT_TRUE(old);
  EXPECT_TRUE(*old == earlier || *old == later);
  EXPECT_EQ(RecordTime::parse(QStringLiteral("2026-10-25T01:30:00.000"))->microsecondsSinceEpoch(),
            (firstPass - 3'600'000) * 1000);
}

// (A local time that occurs twice is left out: the general reader itself
// may pick either instant.)
TEST(RecordTimeTest, ParsesLikeTheGeneralReader) {
  const char *texts[] = {
      "2025-03-30T02:30:00.000", // a local time that does not exist here
      "2025-03-01T14:05:09.120457Z",
      "2025-03-01T14:05:09",
      "2025-03-01T14:05:09.1",
      "2025-03-01T14:05:09.1234567",
      "2025-02-30T00:00:00.000",
      "2025-03-01T24:00:00",
      "2025-03-01 14:05:09",
      " 2025-03-01T14:05:09.120",
      "2025-03-01T14:05:09+02:00",
      "0000-01-01T00:00:00.000",
      "+012025-03-01T00:00:00",
      "2025-13-01T00:00:00",
      "yesterday",
      "",
      "2025-03-01T14:05:09.120+01:00",
      "2025-03-01T14:05:09.120457-05:30",
      "2025-03-01T14:05:09.120+0100",
      "2025-03-01T14:05:09.120+01:60",
      "2025-03-01T14:05:09.120+01",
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
    // An offset "+HH:MM" is how local times are written: they read as local.
    static const QRegularExpression written(QStringLiteral("T.*[+-]\\d\\d:\\d\\d\\z"));
    const bool numericOffset = written.match(QString::fromLatin1(text)).hasMatch();
    EXPECT_EQ(fast->isUtc(), general->isUtc() && !numericOffset) << text;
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
        const auto back = RecordTime::parse(text);
        if (!text.startsWith(time.toIso8601String()) || !back || *back != time) ++mismatches[k];
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

} // namespace
} // namespace orvel
