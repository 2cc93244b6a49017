// Emoji come from the colour emoji font, every one of them, in the app's
// font and in a font that names the app's family alone (as a bubble's text
// does); sequences stay one picture, in a message's rich text too, where
// a selector, a keycap or a joined sequence asks for emoji; digits and
// signs without one stay text.
#include "views/emoji_font_fallback.h"
#include "views/emoji_sequences.h"
#include "views/home/markdown_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QMap>
#include <QRawFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

QList<QGlyphRun> runsOf(const QString &text, const QFont &font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (layout.createLine().isValid()) {}
  layout.endLayout();
  return layout.glyphRuns();
}

// The glyphs a bubble draws for a message, by font: its rich text in a
// document whose font names the app's text family alone, as the bubble's
// text view has it.
QMap<QString, int> messageGlyphs(const QString &text) {
  orvel::MarkdownStyle style;
  style.emojiFamily = orvel::emojiFontFamily();
  QTextDocument document;
  QFont font;
  font.setFamily(QGuiApplication::font().families().value(0));
  document.setDefaultFont(font);
  document.setHtml(orvel::MarkdownRenderer::toRichText(text, style));
  document.setTextWidth(4000);
  document.documentLayout()->documentSize();
  QMap<QString, int> glyphs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout *layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i)
      for (const QGlyphRun &run : layout->lineAt(i).glyphRuns(0, block.length()))
        glyphs[run.rawFont().familyName()] += run.glyphIndexes().size();
  }
  return glyphs;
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
      {"cat", "🐱", 1},   {"smile", "😊", 1},  {"dog", "🐶", 1}, {"bird", "🐦", 1}, {"family", "👨‍👩‍👧", 1},
      {"flag", "🇫🇷", 1}, {"row", "🐱😊🐶🐦", 4},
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

TEST(EmojiFont, EmojiSequencesInAMessageAreOnePictureEachFromTheColourFont) {
  if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
    GTEST_SKIP() << "no colour emoji font on this machine (scripts/setup installs one)";
  orvel::installEmojiFontFallback();
  const QString emoji = orvel::emojiFontFamily();
  ASSERT_EQ(emoji, QStringLiteral("Noto Color Emoji"));
  const QString text = QGuiApplication::font().families().value(0);

  struct Case {
    const char *name;
    const char *text;
    int pictures;   // glyphs of the colour font
    int textGlyphs; // glyphs of the text font (spaces count)
  };
  const Case cases[] = {
      {"heart with its selector", "❤️", 1, 0},
      {"smile with its selector", "☺️", 1, 0},
      {"copyright asked for as emoji", "©️", 1, 0},
      {"heart on fire", "❤️‍🔥", 1, 0},
      {"rainbow flag", "🏳️‍🌈", 1, 0},
      {"health worker", "🧑‍⚕️", 1, 0},
      {"keycap", "1️⃣", 1, 0},
      {"keycap without its selector", "#⃣", 1, 0},
      {"family", "👨‍👩‍👧", 1, 0},
      {"flag", "🇫🇷", 1, 0},
      {"skin tone", "👍🏽", 1, 0},
      {"digits", "123", 0, 3},
      {"signs", "x # * ©", 0, 7},
      {"between letters", "a❤️b", 1, 2},
      {"bold", "**❤️** 2", 1, 2},
      {"the message", "❤️ 🐱 😊 🐶 🐦 👨‍👩‍👧 🇫🇷 1️⃣ 123", 8, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QMap<QString, int> glyphs = messageGlyphs(QString::fromUtf8(c.text));
    EXPECT_EQ(glyphs.take(emoji), c.pictures) << "a sequence fell apart, or a piece of it came from another font";
    EXPECT_EQ(glyphs.take(text), c.textGlyphs);
    for (auto it = glyphs.cbegin(); it != glyphs.cend(); ++it)
      ADD_FAILURE() << it.value() << " glyph(s) from " << it.key().toStdString();
  }
}

TEST(EmojiFont, WhereEmojiSequencesLie) {
  struct Case {
    const char *name;
    const char *text;
    QList<orvel::TextRange> ranges; // UTF-16 offsets
  };
  const Case cases[] = {
      {"plain text", "Cats 123 # *", {}},
      {"heart asked for as text", "❤︎", {}},
      {"heart without a selector", "❤", {}},
      {"digit with a selector but no keycap", "1️", {}},
      {"letters joined", "a‍b", {}},
      {"keycap", "x1️⃣y", {{1, 3}}},
      {"two flags", "🇫🇷🇩🇪", {{0, 4}, {4, 4}}},
      {"a lone regional indicator", "🇫", {}},
      {"skin tone", "👍🏽!", {{0, 4}}},
      {"subdivision flag", "🏴󠁧󠁢󠁳󠁣󠁴󠁿", {{0, 14}}},
      {"joined, then text", "👨‍⚕️x", {{0, 5}}},
      {"joiner at the end", "🐱‍", {{0, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvel::emojiSequences(QString::fromUtf8(c.text)), c.ranges);
  }
  EXPECT_EQ(orvel::emojiMarkedHtml(QString::fromUtf8("<b>❤️</b>"), QStringLiteral("Noto Color Emoji")),
            QString::fromUtf8("&lt;b&gt;<span style=\"font-family:'Noto Color Emoji'\">❤</span>&lt;/b&gt;"));
  EXPECT_EQ(orvel::emojiMarkedHtml(QString::fromUtf8("❤️ <"), QString()), QString::fromUtf8("❤️ &lt;"));
  // Signs that stay text take the one sign family, neighbours in one span;
  // the same sign asked for as emoji, and emoji by default, take the colour font.
  EXPECT_EQ(orvel::emojiMarkedHtml(QString::fromUtf8("a ☺⚙ b ✉ ⚙️ 😀"), QStringLiteral("E"), QStringLiteral("S")),
            QString::fromUtf8("a <span style=\"font-family:'S'\">☺⚙</span> b <span style=\"font-family:'S'\">✉</span> "
                              "<span style=\"font-family:'E'\">⚙</span> <span style=\"font-family:'E'\">😀</span>"));
  EXPECT_EQ(orvel::emojiMarkedHtml(QString::fromUtf8("▶ <"), QString(), QStringLiteral("S")),
            QString::fromUtf8("<span style=\"font-family:'S'\">▶</span> &lt;"));
}
