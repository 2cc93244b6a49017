#pragma once
// Emoji always come from the colour emoji font. Qt takes a glyph from the
// text's own font whenever that font has one, and a common sans font draws
// some emoji (a cat's face, a smile) as black outlines while others fall
// back to colour, so one line mixes styles and a family or flag sequence
// falls apart. For this app alone (nothing of the machine's font set-up
// changes), the text font becomes one without emoji glyphs and the colour
// emoji font its first fallback, for every text in that family.
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvel {

struct EmojiFontChoice {
  QString textFamily;  // the text font, one without emoji glyphs
  QString emojiFamily; // the colour emoji font
};

// The families to use on this machine, given the default font: none when
// no colour emoji font is installed (nothing changes then).
std::optional<EmojiFontChoice> chooseEmojiFonts(const QFont &defaultFont);

// Applies the choice to the application's font and to the substitutions of
// its text family; once per process, before the first page shows.
void installEmojiFontFallback();

// The colour emoji family of the application's font once the fallback is
// installed, for text that sets its emoji in it (views/emoji_sequences.h);
// "" without one.
QString emojiFontFamily();

} // namespace orvel
