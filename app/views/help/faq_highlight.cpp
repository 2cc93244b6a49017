/*
 * Turns a help text into HTML with every case-insensitive match of the query wrapped in a bold,
 * tinted span, escaping the rest and turning newlines into <br>.
 */
#include "views/help/faq_highlight.h"

namespace orvel {

namespace {
// Lower-cased code unit by code unit, so positions match the original.
QString lowered(const QString &text) {
  // Lowering each UTF-16 unit in place keeps the copy the same length, so an index found in it
  // cuts the same place in the original.
  QString out(text);
  for (QChar &c : out) c = c.toLower();
  return out;
}

// Escaping comes before the newline swap, so the inserted <br> tags are not escaped themselves.
QString escaped(const QString &text) { return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")); }
} // namespace

QString faqHighlightHtml(const QString &text, const QString &query, const QString &markColor) {
  if (query.isEmpty()) return escaped(text);
  const QString lowerText = lowered(text);
  const QString lowerQuery = lowered(query);
  QString html;
  qsizetype from = 0;
  while (true) {
    // Searching on from the end of the previous match prevents overlaps: in "aaa" the query "aa"
    // marks only the first two characters.
    const qsizetype at = lowerText.indexOf(lowerQuery, from);
    if (at < 0) break;
    if (at > from) html += escaped(text.mid(from, at - from));
    html += QStringLiteral("<span style=\"font-weight:700; background-color:%1\">%2</span>")
                .arg(markColor.toHtmlEscaped(), escaped(text.mid(at, lowerQuery.size())));
    from = at + lowerQuery.size();
  }
  html += escaped(text.mid(from));
  return html;
}

} // namespace orvel
