#pragma once
// Signs that stay text (★, ✎, ⚙, ▶ …) from one monochrome font. The text
// font has none of them, and the colour emoji font comes first among its
// fallbacks (emoji_font_fallback.h), so without this the ones that font also
// draws (☺, ⚙, ✉, ▶) come in colour, ignoring the text's colour, beside the
// others in black outline from whichever font has them. As in messages,
// where only emoji sequences are set in the colour font, a set of signs shown
// together takes one font that draws them all as text.
#include <QString>
#include <QStringView>

namespace orvel {

// The first installed monochrome family that has every character of `signs`
// (preferring the common symbol fonts, then any other family); "" when none
// has them all, which leaves the signs to the text's own font.
QString chooseSignFamily(QStringView signs);

} // namespace orvel
