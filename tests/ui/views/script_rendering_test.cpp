// A reply in any language shows its letters: the window's font, with the
// fallbacks Qt picks as Qt Quick's text does, has a real glyph (not the
// empty box of a missing one) for every character of each sample.
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

struct Sample {
  const char *script;
  const char *text;
};

// Characters of the text that lay out as glyph 0 (".notdef", the box) or in
// a font that does not have them.
QString missingGlyphs(const QString &text) {
  QTextLayout layout(text, QGuiApplication::font());
  layout.beginLayout();
  while (layout.createLine().isValid()) {}
  layout.endLayout();
  QString missing;
  for (const QGlyphRun &run : layout.glyphRuns()) {
    const QList<quint32> glyphs = run.glyphIndexes();
    if (std::find(glyphs.begin(), glyphs.end(), 0u) != glyphs.end())
      missing += QStringLiteral("[glyph 0 in %1]").arg(run.rawFont().familyName());
  }
  for (const QChar c : text) {
    if (c.isSpace()) continue;
    bool covered = false;
    for (const QGlyphRun &run : layout.glyphRuns()) covered = covered || run.rawFont().supportsCharacter(c);
    if (!covered) missing += c;
  }
  return missing;
}

TEST(ScriptRendering, EveryScriptOfAChatHasRealGlyphs) {
  const Sample samples[] = {
      {"Japanese", "猫と犬と鳥"},  {"Chinese", "你好，世界"},   {"Korean", "안녕하세요"},
      {"Arabic", "مرحبا بالعالم"}, {"Hebrew", "שלום עולם"},     {"Devanagari", "नमस्ते दुनिया"},
      {"Thai", "สวัสดีชาวโลก"},      {"Cyrillic", "Привет, мир"}, {"Greek", "Γειά σου κόσμε"},
  };
  for (const Sample &s : samples)
    EXPECT_EQ(missingGlyphs(QString::fromUtf8(s.text)).toStdString(), "")
        << s.script << ": no font shows these characters (is scripts/setup's font list installed?)";
}

} // namespace
