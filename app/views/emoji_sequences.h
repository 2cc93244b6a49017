#pragma once
// Emoji in a message, set so the colour emoji font draws each one whole.
// Qt chooses a font for every character on its own: the emoji variation
// selector (U+FE0F), which no colour emoji font maps, comes from another
// font, so "❤️‍🔥" or "🏳️‍🌈" falls apart into pieces; and a keycap's
// digit ("1️⃣") or a symbol asked for as emoji ("©️") comes from the text
// font, which has those characters. Each emoji sequence therefore gets the
// colour font alone, without its selectors (a colour emoji font draws
// nothing but emoji); digits, "#", "*", "©" without a selector stay text.
#include <QList>
#include <QString>
#include <QStringView>

namespace orvel {

struct TextRange {
  qsizetype from = 0;
  qsizetype length = 0;
  friend bool operator==(const TextRange &, const TextRange &) = default;
};

// Where the emoji sequences lie (UTF-16 offsets, in order): flags (two
// regional indicators, or a tag sequence), keycaps, pictographs shown as
// emoji by default, characters followed by U+FE0F, each with its skin
// tone, selectors and tags, joined by U+200D into one where they are.
// A character followed by U+FE0E asks for text and is none.
QList<TextRange> emojiSequences(QStringView text);

// The text as escaped HTML, each emoji sequence in a span of the emoji
// family without its U+FE0F; with no family, the escaped text alone. With
// a sign family, the signs that stay text (☺, ⚙, ✉, ▶ … with no selector),
// which the colour font would otherwise draw in colour beside others in
// outline, are set in that one monochrome family (views/sign_font.h).
QString emojiMarkedHtml(QStringView text, const QString &emojiFamily, const QString &signFamily = {});

} // namespace orvel
