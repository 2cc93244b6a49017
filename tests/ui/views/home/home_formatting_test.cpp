// Elapsed-time and clock texts, the feedback mail address, and Markdown.
#include "core/virtual_timers.h"
#include "views/home/feedback_mailto.h"
#include "views/home/markdown_renderer.h"
#include "views/home/relative_time.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace orvel {
namespace {

// One second in microseconds: the cases below subtract these offsets from `now` with addMicros.
constexpr qint64 kSecond = 1000 * 1000;

// The cases pin each threshold. Under 60 s reads "Just now". Minutes and hours are floored, so 24
// h less one second is still "23h ago". From 24 h to just under 48 h reads "Yesterday", then days
// up to six. A timestamp in the future also reads "Just now".
TEST(RelativeTime, CountsWholeUnitsOfElapsedTime) {
  VirtualClock clock;
  const DateTime now = DateTime::fromMicrosSinceEpoch(clock.wallMicros());
  struct Case {
    qint64 back;
    const char *text;
  } cases[] = {
      {0, "Just now"},
      {59 * kSecond, "Just now"},
      {60 * kSecond, "1m ago"},
      {59 * 60 * kSecond, "59m ago"},
      {61 * 60 * kSecond, "1h ago"},
      {(24 * 3600 - 1) * kSecond, "23h ago"},
      {24 * 3600 * kSecond, "Yesterday"},
      {30 * 3600 * kSecond, "Yesterday"},
      {48 * 3600 * kSecond, "2d ago"},
      {(6 * 24 + 23) * 3600 * kSecond, "6d ago"},
      {-5 * kSecond, "Just now"}, // a clock set back since
  };
  // Each case steps back from the virtual clock's wall time, and the offset is streamed into any
  // failure message to name the case.
  for (const Case &c : cases) EXPECT_EQ(formatRelativeTime(now.addMicros(-c.back), clock), QString::fromUtf8(c.text)) << c.back;

  // Seven days falls past the last relative range, so a date is expected. It is taken through
  // QDateTime so that it matches the local calendar day.
  const DateTime weekAgo = now.addMicros(-7 * 24 * 3600 * kSecond);
  const QDate date = QDateTime::fromMSecsSinceEpoch(weekAgo.millisecondsSinceEpoch()).date();
  EXPECT_EQ(formatRelativeTime(weekAgo, clock), QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year()));
}

TEST(RelativeTime, WritesTheDateWithoutLeadingZeros) {
  VirtualClock clock;
  const DateTime july3 = DateTime::fromMillisSinceEpoch(QDateTime(QDate(2025, 7, 3), QTime(12, 0)).toMSecsSinceEpoch());
  // Starting the wall clock 30 days after noon on 3 July forces the date form. The date comes out
  // day first, month second, with no zero padding.
  clock.setWallStart(july3.microsecondsSinceEpoch() + 30LL * 24 * 3600 * kSecond);
  EXPECT_EQ(formatRelativeTime(july3, clock), QStringLiteral("3/7/2025"));
}

TEST(ClockTime, IsTheLocalTimeOnATwentyFourHourClock) {
  // Builds a local time on a fixed day, so the expected text does not depend on the machine's time
  // zone.
  auto local = [](int h, int m) {
    return DateTime::fromMillisSinceEpoch(QDateTime(QDate(2025, 3, 1), QTime(h, m)).toMSecsSinceEpoch());
  };
  // Hours and minutes are always two digits: 9:05 becomes "09:05".
  EXPECT_EQ(formatClockTime(local(19, 4)), QStringLiteral("19:04"));
  EXPECT_EQ(formatClockTime(local(0, 0)), QStringLiteral("00:00"));
  EXPECT_EQ(formatClockTime(local(9, 5)), QStringLiteral("09:05"));
}

// The body is trimmed at both ends. The "-- " signature with the address is added only when an
// address exists and is verified.
TEST(FeedbackMailto, AddsTheUserOnlyWhenTheAddressIsVerified) {
  EXPECT_EQ(feedbackBody(QStringLiteral("  Great app \n"), QStringLiteral("a@b.c"), true),
            QStringLiteral("Great app\n\n-- \nUser: a@b.c"));
  EXPECT_EQ(feedbackBody(QStringLiteral("Great app"), QStringLiteral("a@b.c"), false), QStringLiteral("Great app"));
  EXPECT_EQ(feedbackBody(QStringLiteral("Great app"), std::nullopt, true), QStringLiteral("Great app"));
}

// The subject is fixed, and every reserved character of the body, plus newlines, the percent sign
// and each UTF-8 byte, is percent-encoded.
TEST(FeedbackMailto, PercentEncodesEveryReservedCharacter) {
  struct Case {
    const char *body;
    const char *encoded;
  } cases[] = {
      {"hello world", "hello%20world"},     {"a&b=c", "a%26b%3Dc"},
      {"1+1 #2 ?x", "1%2B1%20%232%20%3Fx"}, {"line1\nline2", "line1%0Aline2"},
      {"100% sure", "100%25%20sure"},       {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf%C3%A9%20%E2%80%94%20ok"},
  };
  for (const Case &c : cases) {
    const QUrl url = feedbackMailto(QStringLiteral("help@orvel.invalid"), QString::fromUtf8(c.body));
    ASSERT_TRUE(url.isValid()) << c.body;
    EXPECT_EQ(url.toEncoded(), QByteArray("mailto:help@orvel.invalid?subject=App%20Feedback&body=") + c.encoded) << c.body;
  }
}

// A 16 px base size on the light palette; the cases below check sizes scaled from this base, such
// as 32.0 px for a top heading.
MarkdownStyle lightStyle() { return MarkdownStyle{16.0, QColor(0x42, 0x42, 0x42), false, {}}; }

TEST(MarkdownRenderer, RendersTheStyledElements) {
  struct Case {
    const char *markdown;
    const char *contains;
  } cases[] = {
      {"# Title", "font-size:32.0px; font-weight:700"},
      {"### Small", "font-size:20.8px"},
      {"**bold**", "<span style=\"font-weight:700\">bold</span>"},
      {"*it*", "<i>it</i>"},
      {"use `x < y`", "background-color:#E8E8E8\">x &lt; y</code>"},
      {"[site](https://example.com/a?b=1&c=2)",
       "href=\"https://example.com/a?b=1&amp;c=2\" style=\"color:#1976D2; text-decoration:underline\""},
      {"> quoted", "color:#757575; font-style:italic"},
      {"```\nint a;\n```", "bgcolor=\"#F5F5F5\""},
      {"- one\n- two", "<li>one</li><li>two</li>"},
      {"3. three", "<ol start=\"3\""},
      {"one\ntwo", "one two"},       // a soft break is a space
      {"one  \ntwo", "one<br/>two"}, // a hard break stays
      // A table's columns keep the side their marker gives them.
      {"| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |", "<td align=\"right\">3</td>"},
      {"| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |", "<th align=\"center\">b</th>"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "<td>1</td>"},
  };
  // On failure, the whole rendered HTML is printed beside the Markdown to show what came out
  // instead.
  for (const Case &c : cases)
    EXPECT_TRUE(MarkdownRenderer::toRichText(QString::fromUtf8(c.markdown), lightStyle()).contains(QString::fromUtf8(c.contains)))
        << c.markdown << "\n"
        << MarkdownRenderer::toRichText(QString::fromUtf8(c.markdown), lightStyle()).toStdString();
}

// An image keeps only its alt text, its address is dropped, and inline HTML is escaped so that it
// shows as text.
TEST(MarkdownRenderer, NeverEmitsImagesOrRawHtml) {
  const QString html = MarkdownRenderer::toRichText(
      QStringLiteral("![a tracker](https://evil.invalid/pixel.png) <img src=\"https://evil.invalid/x.png\"> <b>raw</b>"),
      lightStyle());
  EXPECT_FALSE(html.contains(QStringLiteral("<img")));
  EXPECT_FALSE(html.contains(QStringLiteral("evil.invalid/pixel")));
  EXPECT_TRUE(html.contains(QStringLiteral("a tracker")));
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;raw&lt;/b&gt;")));
}

// The dark flag swaps the code background, link and quote colours. The style's own text colour
// appears in lowercase hex, hence the case-insensitive match.
TEST(MarkdownRenderer, UsesTheDarkColours) {
  const QString html = MarkdownRenderer::toRichText(QStringLiteral("`c` [l](https://x.invalid)\n\n> q"),
                                                    MarkdownStyle{14.0, QColor(0xEE, 0xEE, 0xEE), true, {}});
  EXPECT_TRUE(html.contains(QStringLiteral("#2D2D2D")));
  EXPECT_TRUE(html.contains(QStringLiteral("#64B5F6")));
  EXPECT_TRUE(html.contains(QStringLiteral("color:#bdbdbd; font-style:italic"), Qt::CaseInsensitive));
  EXPECT_TRUE(html.contains(QStringLiteral("color:#eeeeee")));
}

} // namespace
} // namespace orvel
