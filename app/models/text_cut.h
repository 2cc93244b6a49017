#pragma once
// Cutting texts to a length in UTF-16 units without splitting a surrogate
// pair: a cut that would fall inside a pair moves back before it.
#include <QString>

namespace orvel {

// The first n units of text, or fewer when unit n-1 starts a pair.
QString leftAtCodePoint(const QString &text, qsizetype n);

// A cut position at or before n that falls on a code-point boundary.
qsizetype codePointBoundaryAtOrBefore(const QString &text, qsizetype n);

// text with its first code point upper-cased.
QString upperFirst(const QString &text);

} // namespace orvel
