#include "views/emoji_sequences.h"

#include <QChar>

#include <utility>

namespace orvel {

namespace {

constexpr char32_t kTextSelector = 0xFE0E;
constexpr char32_t kEmojiSelector = 0xFE0F;
constexpr char32_t kJoiner = 0x200D;
constexpr char32_t kKeycap = 0x20E3;

// Shown as emoji without a selector: the emoji blocks of the supplementary
// planes, and the symbols of the basic plane whose default presentation is
// emoji (Unicode's emoji data, Emoji_Presentation).
constexpr std::pair<char32_t, char32_t> kEmojiByDefault[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},
    {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},
    {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F170, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7FF}, {0x1F900, 0x1FAFF},
};

bool emojiByDefault(char32_t c) {
  for (const auto &[first, last] : kEmojiByDefault)
    if (c >= first && c <= last) return true;
  return false;
}
// Characters that are emoji with U+FE0F after them (©, ®, ‼, ™, arrows,
// ☺, ❤ …), or inside a joined sequence (♀, ⚕ …).
bool mayBeEmoji(char32_t c) { return c == 0xA9 || c == 0xAE || (c >= 0x203C && c <= 0x3299) || emojiByDefault(c); }
bool regionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool keycapBase(char32_t c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }
// What may follow a pictograph inside its sequence: a skin tone, the emoji
// selector, a tag (a subdivision's flag) and its end.
bool modifier(char32_t c) { return c == kEmojiSelector || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F); }

class Scanner {
public:
  explicit Scanner(QStringView text) : _text(text) {}

  // The code point at i (0 past the end) and where the next one starts.
  char32_t at(qsizetype i, qsizetype *next = nullptr) const {
    if (i >= _text.size()) {
      if (next) *next = i;
      return 0;
    }
    const QChar c = _text[i];
    if (c.isHighSurrogate() && i + 1 < _text.size() && _text[i + 1].isLowSurrogate()) {
      if (next) *next = i + 2;
      return QChar::surrogateToUcs4(c, _text[i + 1]);
    }
    if (next) *next = i + 1;
    return c.unicode();
  }

  qsizetype after(qsizetype i) const {
    qsizetype next = i;
    at(i, &next);
    return next;
  }

  // Past the modifiers that follow.
  qsizetype modifiers(qsizetype i) const {
    while (i < _text.size() && modifier(at(i))) i = after(i);
    return i;
  }

  // The end of the emoji sequence starting at i, or i when none starts there.
  qsizetype sequenceEnd(qsizetype i) const {
    qsizetype next = i;
    const char32_t c = at(i, &next);
    if (regionalIndicator(c)) return regionalIndicator(at(next)) ? after(next) : i;
    if (keycapBase(c)) {
      const qsizetype keycap = at(next) == kEmojiSelector ? after(next) : next;
      return at(keycap) == kKeycap ? after(keycap) : i;
    }
    if (at(next) == kTextSelector) return i;
    if (!emojiByDefault(c) && !(mayBeEmoji(c) && at(next) == kEmojiSelector)) return i;
    qsizetype end = modifiers(next);
    // Joined pictographs are one picture (a family, a rainbow flag).
    while (at(end) == kJoiner) {
      qsizetype elementEnd = end;
      if (!mayBeEmoji(at(after(end), &elementEnd))) break;
      end = modifiers(elementEnd);
    }
    return end;
  }

private:
  QStringView _text;
};

} // namespace

QList<TextRange> emojiSequences(QStringView text) {
  QList<TextRange> ranges;
  const Scanner scanner(text);
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype end = scanner.sequenceEnd(i);
    if (end > i) {
      ranges.append({i, end - i});
      i = end;
    } else {
      // A character asking for text keeps its selector with it.
      i = scanner.after(i);
      if (scanner.at(i) == kTextSelector) i = scanner.after(i);
    }
  }
  return ranges;
}

namespace {

// A sign that stays text: one a selector could make emoji, not emoji by
// default, among the symbol blocks (arrows to the miscellaneous symbols).
bool textSign(char32_t c) { return c >= 0x2190 && c <= 0x2BFF && mayBeEmoji(c) && !emojiByDefault(c); }

// Escaped text with each run of text signs in a span of the sign family.
QString withSigns(QStringView text, const QString &signFamily) {
  if (signFamily.isEmpty()) return text.toString().toHtmlEscaped();
  const QString open = QStringLiteral("<span style=\"font-family:'%1'\">").arg(signFamily.toHtmlEscaped());
  Scanner scan(text);
  QString out;
  qsizetype done = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    qsizetype next = i;
    if (!textSign(scan.at(i, &next))) {
      i = next;
      continue;
    }
    qsizetype end = next;
    while (end < text.size()) {
      qsizetype after = end;
      if (!textSign(scan.at(end, &after))) break;
      end = after;
    }
    out += text.mid(done, i - done).toString().toHtmlEscaped();
    out += open + text.mid(i, end - i).toString().toHtmlEscaped() + QStringLiteral("</span>");
    done = i = end;
  }
  out += text.mid(done).toString().toHtmlEscaped();
  return out;
}

} // namespace

QString emojiMarkedHtml(QStringView text, const QString &emojiFamily, const QString &signFamily) {
  const QList<TextRange> ranges = emojiFamily.isEmpty() ? QList<TextRange>() : emojiSequences(text);
  if (ranges.isEmpty()) return withSigns(text, signFamily);
  const QString open = QStringLiteral("<span style=\"font-family:'%1'\">").arg(emojiFamily.toHtmlEscaped());
  QString out;
  qsizetype done = 0;
  for (qsizetype r = 0; r < ranges.size(); ++r) {
    const qsizetype from = ranges[r].from;
    qsizetype end = from + ranges[r].length;
    // Emoji next to each other share one span.
    while (r + 1 < ranges.size() && ranges[r + 1].from == end) {
      ++r;
      end = ranges[r].from + ranges[r].length;
    }
    out += withSigns(text.mid(done, from - done), signFamily);
    QString emoji = text.mid(from, end - from).toString();
    emoji.remove(QChar(char16_t(kEmojiSelector)));
    out += open + emoji.toHtmlEscaped() + QStringLiteral("</span>");
    done = end;
  }
  out += withSigns(text.mid(done), signFamily);
  return out;
}

} // namespace orvel
