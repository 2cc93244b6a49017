#pragma once
// Markdown (CommonMark with tables and strike-through, through md4c) into
// the rich text a Qt Quick TextEdit shows. Raw HTML in the text is shown as
// text, images are shown by their alternative text (nothing is ever fetched),
// a single line break inside a paragraph becomes a space, and links are only
// styled: nothing handles a click on them.
#include <QColor>
#include <QString>

namespace orvel {

struct MarkdownStyle {
  double fontSize = 16.0;
  QColor textColor = QColor(0x42, 0x42, 0x42);
  bool dark = false;
  // The colour emoji font each emoji sequence is set in (emoji_sequences.h);
  // "" leaves emoji to the text's own font.
  QString emojiFamily;
  // The one monochrome family of the signs that stay text (sign_font.h).
  QString signFamily;
  friend bool operator==(const MarkdownStyle &, const MarkdownStyle &) = default;
};

class MarkdownRenderer {
public:
  static QString toRichText(const QString &markdown, const MarkdownStyle &style);
};

} // namespace orvel
