#pragma once
// Marks every match of the query in a text, case-insensitively and without
// overlaps, as rich text: the text is HTML-escaped, matches are bold on a
// tinted background, line breaks become <br>. An empty query marks nothing.
#include <QString>

namespace orvel {

// markColor: a CSS colour for the background of the matches.
QString faqHighlightHtml(const QString &text, const QString &query, const QString &markColor);

} // namespace orvel
