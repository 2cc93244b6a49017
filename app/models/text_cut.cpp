/*
 * Finds cut positions that never split a UTF-16 surrogate pair, and uses them to take a prefix or
 * to upper-case the first code point.
 */
#include "models/text_cut.h"

namespace orvel {

qsizetype codePointBoundaryAtOrBefore(const QString &text, qsizetype n) {
  if (n <= 0) return 0;
  if (n >= text.size()) return text.size();
  // Unit n-1 is a high surrogate and unit n its low half, so the cut moves back one: a pair at
  // units 2 and 3 with n = 3 gives 2.
  if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) return n - 1;
  return n;
}

QString leftAtCodePoint(const QString &text, qsizetype n) { return text.left(codePointBoundaryAtOrBefore(text, n)); }

QString upperFirst(const QString &text) {
  if (text.isEmpty()) return text;
  // A leading pair goes to toUpper whole, as one code point.
  const qsizetype firstLength = (text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()) ? 2 : 1;
  return text.left(firstLength).toUpper() + text.mid(firstLength);
}

} // namespace orvel
