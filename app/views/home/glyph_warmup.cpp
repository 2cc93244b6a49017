#include "views/home/glyph_warmup.h"

namespace orvel {

namespace {

// Printable ASCII with every punctuation mark escaped, so Markdown shows
// each as itself; `except` leaves one character out.
QString printable(bool escaped, QChar except = QChar()) {
  QString out;
  for (char16_t c = 0x21; c <= 0x7E; ++c) {
    const QChar ch(c);
    if (ch == except) continue;
    if (escaped && (ch.isPunct() || ch.isSymbol())) out += QLatin1Char('\\');
    out += ch;
  }
  return out;
}

} // namespace

QList<MessageBlock> glyphWarmupBlocks() {
  const QString plain = printable(true);
  QString markdown;
  for (const char *heading : {"# ", "## ", "### "}) markdown += QLatin1String(heading) + plain + QStringLiteral("\n\n");
  markdown += plain + QStringLiteral(" **") + plain + QStringLiteral("** *") + plain + QStringLiteral("* ***") + plain +
              QStringLiteral("*** `") + printable(false, QLatin1Char('`')) + QStringLiteral("`");
  MessageBlock prose;
  prose.text = markdown;
  MessageBlock code;
  code.kind = MessageBlock::Kind::code;
  code.text = printable(false);
  return {prose, code};
}

} // namespace orvel
