// The drawer's signs come from one monochrome font: in the app's text font
// they fall back to several fonts, the colour emoji font among them (the
// fault it fixes), while the sign font the drawer sets draws every one.
#include "views/emoji_font_fallback.h"
#include "views/home/conversation_sections_model.h"
#include "views/sign_font.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The fonts the glyphs of `text` come from, laid out as a label does.
QSet<QString> fontsOf(const QString &text, const QFont &font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (layout.createLine().isValid()) {}
  layout.endLayout();
  QSet<QString> fonts;
  for (const QGlyphRun &run : layout.glyphRuns()) {
    const QList<quint32> glyphs = run.glyphIndexes();
    if (std::find(glyphs.begin(), glyphs.end(), 0u) != glyphs.end()) fonts.insert(QStringLiteral("(missing glyph)"));
    fonts.insert(run.rawFont().familyName());
  }
  return fonts;
}

TEST(SignFont, EveryDrawerSignComesFromOneMonochromeFont) {
  if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
    GTEST_SKIP() << "no colour emoji font on this machine (scripts/setup installs one)";
  orvel::installEmojiFontFallback();
  const QString signs = orvel::ConversationSectionsModel::drawerSigns();
  QFont textFont;
  textFont.setFamily(QGuiApplication::font().families().value(0));
  const QSet<QString> mixed = fontsOf(signs, textFont);
  EXPECT_TRUE(mixed.contains(orvel::emojiFontFamily())) << "the text font alone sets some signs in colour";

  const QString family = orvel::chooseSignFamily(signs);
  ASSERT_FALSE(family.isEmpty()) << "no installed font has every sign (scripts/setup installs DejaVu)";
  EXPECT_NE(family, orvel::emojiFontFamily());
  QFont signFont;
  signFont.setFamily(family);
  // Each sign on its own too: a label shows one at a time.
  for (const char32_t sign : signs.toUcs4()) {
    const QString one = QString::fromUcs4(&sign, 1);
    EXPECT_EQ(fontsOf(one, signFont), QSet<QString>{family}) << one.toStdString();
  }
}

// A set with a character no font has (an unassigned one) leaves the signs to the text's own font.
TEST(SignFont, NoFamilyWhenNoFontHasEverySign) {
  EXPECT_EQ(orvel::chooseSignFamily(QStringLiteral("★") + QChar(0x0378)), QString());
}

} // namespace
