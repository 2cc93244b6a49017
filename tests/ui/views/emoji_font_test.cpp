// Emoji come from the colour emoji font, every one of them, in the app's
// font and in a font that names the app's family alone (as a bubble's text
// does); sequences stay one picture.
#include "views/emoji_font_fallback.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

QList<QGlyphRun> runsOf(const QString &text, const QFont &font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  return layout.glyphRuns();
}

} // namespace

TEST(EmojiFont, EveryEmojiComesFromTheColourFontAndSequencesStayWhole) {
  if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
    GTEST_SKIP() << "no colour emoji font on this machine (scripts/setup installs one)";
  orvel::installEmojiFontFallback();
  const QFont app = QGuiApplication::font();
  ASSERT_EQ(app.families().value(1), QStringLiteral("Noto Color Emoji")) << app.families().join(", ").toStdString();
  QFont familyOnly;
  familyOnly.setFamily(app.families().value(0));

  struct Case {
    const char *name;
    const char *text;
    int pictures; // glyphs drawn
  };
  const Case cases[] = {
      {"cat", "🐱", 1},      {"smile", "😊", 1},          {"dog", "🐶", 1},   {"bird", "🐦", 1},
      {"family", "👨‍👩‍👧", 1}, {"flag", "🇫🇷", 1}, {"row", "🐱😊🐶🐦", 4},
  };
  for (const QFont &font : {app, familyOnly}) {
    SCOPED_TRACE(font.families().join(", ").toStdString());
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      int glyphs = 0;
      for (const QGlyphRun &run : runsOf(QString::fromUtf8(c.text), font)) {
        EXPECT_EQ(run.rawFont().familyName().toStdString(), "Noto Color Emoji");
        glyphs += run.glyphIndexes().size();
      }
      EXPECT_EQ(glyphs, c.pictures) << "a sequence fell apart";
    }
  }
  // Letters stay with the text font, which draws no emoji of its own.
  for (const QGlyphRun &run : runsOf(QStringLiteral("Cats"), app))
    EXPECT_NE(run.rawFont().familyName(), QStringLiteral("Noto Color Emoji"));
}
